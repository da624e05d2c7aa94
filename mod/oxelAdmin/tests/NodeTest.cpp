/*
 * Tests a node's defaults, its class descriptor, its storage in a bag and its version counter.
 * NodeBag writes a bag by hand with a chosen format and limit, so the loading tests can feed TNode
 * values that its own setter refuses, beside the plain round trip through WriteObjectToString and
 * ReadObjectFromString.
 */
#include <gtest/gtest.h>

#include "mod/oxelAdmin/Node.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagWriter.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"

namespace {

// A node's bag as another writer would make it, with the node's own format version.
std::string NodeBag(uint16_t nodeFormat, int32_t maxServiceCount)
{
    TFastMemoryStream stream;
    {
        // The inner scope ends the writer before ToString takes the bytes, and the fields follow
        // the two format numbers.
        TBagWriter writer(stream, "Node");
        writer.WriteFormat(2);  // the stored-object part
        writer.WriteFormat(nodeFormat);
        writer.WriteString("10.0.0.1:9000", "Address");
        writer.WriteStrings({"Key=AB"}, "ConnectParams");
        writer.WriteInteger(maxServiceCount, "MaxServiceCount");
        writer.Commit();
    }
    return stream.ToString();
}

}  // namespace

TEST(Node, NewNodeIsEmptyAndUnlimited)
{
    const TNode node;
    EXPECT_EQ(node.Address(), "");
    EXPECT_TRUE(node.ConnectParams().empty());
    EXPECT_EQ(node.MaxServiceCount(), 0);
    EXPECT_EQ(NiceClassName(TNode::StaticClass()), "Node");
}

TEST(Node, DescriptorShowsAFolderWithTitleAndPicture)
{
    const TClassDescriptor& d = ClassRegistry().GetDescriptor("Node");
    for (const char* category : {"catStoredObject", "catDirectory", "catCreatableSpecial"})
        EXPECT_NE(d.LookupCategory(category), nullptr) << category;
    const TCategoryDescriptor& stored = d.FindCategory("catStoredObject");
    EXPECT_EQ(stored.ValueOf("Title"), "Узел");
    // A 16 x 16 picture, as the navigator draws it.
    const std::string icon = stored.ValueOf("Icon16");
    ASSERT_GE(icon.size(), 26u);
    EXPECT_EQ(icon.substr(0, 2), "BM");
    // A BMP header holds width and height as little-endian 32-bit numbers at offsets 18 and 22,
    // hence the 26 bytes required above. The explicit length 8 is needed because the literal
    // contains zero bytes.
    EXPECT_EQ(icon.substr(18, 8), std::string("\x10\0\0\0\x10\0\0\0", 8));
}

TEST(Node, BagKeepsAddressParametersAndLimit)
{
    TNode node;
    node.SetAddress("<kernel>");
    node.SetConnectParams({"A=1", "B=2"});
    node.SetMaxServiceCount(7);
    const std::string bag = WriteObjectToString(node);

    TNode copy;
    ReadObjectFromString(bag, copy);
    EXPECT_EQ(copy.Address(), "<kernel>");
    std::vector<std::string> params;
    copy.GetConnectParams(params);
    EXPECT_EQ(params, (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_EQ(copy.MaxServiceCount(), 7);

    TNode other;
    ReadObjectFromString(NodeBag(1, 3), other);
    EXPECT_EQ(other.Address(), "10.0.0.1:9000");
    EXPECT_EQ(other.MaxServiceCount(), 3);
}

TEST(Node, NewerFormatAndNegativeLimitAreRefused)
{
    TNode node;
    // For the newer format any exception will do, while a negative limit has to end in an
    // assertion.
    EXPECT_NE(MessageOrAssertionOf([&] { ReadObjectFromString(NodeBag(2, 0), node); }),
              "<no exception>");
    EXPECT_EQ(MessageOrAssertionOf([&] { ReadObjectFromString(NodeBag(1, -1), node); }),
              "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { node.SetMaxServiceCount(-1); }), "<assertion>");
    // Still 0 after three refusals: neither the failed loads nor the setter left -1 behind.
    EXPECT_EQ(node.MaxServiceCount(), 0);
}

TEST(Node, OnlyARealChangeAdvancesTheVersion)
{
    TNode node;
    const uint64_t start = node.GetVersion();
    // 0 is already the limit of a new node, so this call must not count as a change.
    node.SetMaxServiceCount(0);
    EXPECT_EQ(node.GetVersion(), start);
    node.SetMaxServiceCount(2);
    EXPECT_GT(node.GetVersion(), start);
}
