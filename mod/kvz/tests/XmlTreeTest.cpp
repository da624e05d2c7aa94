#include <gtest/gtest.h>

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/XmlTree.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"

namespace {

std::unique_ptr<TXmlTree> Parse(const std::string& text)
{
    TFastStringStream stream(text);
    return TXmlTree::Parse(stream);
}

std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

}  // namespace

TEST(XmlTree, ElementsKeepTheirAttributesAndChildrenInOrder)
{
    const auto tree = Parse("<?xml version=\"1.0\"?>\n<!-- note -->\n<?pi data?>\n"
                            "<Root A=\"1\" a=\"2\" b=\"x\">\n  <one/>\n  <!-- between -->\n"
                            "  <two z=\"&lt;&gt;&amp;&quot;&apos;\"><three/></two>\n"
                            "  <?inside?><ONE k=\"v\"/>\n</Root>\n");
    const TXmlElement& root = tree->Root();
    EXPECT_EQ(root.GetName(), "Root");
    root.CheckName("root");
    ASSERT_EQ(root.GetAttributeCount(), 3);
    EXPECT_EQ(root.GetAttributeName(2), "b");
    EXPECT_EQ(root.GetAttribute("a"), "1");  // the first of that name, whatever its case
    ASSERT_EQ(root.GetChildCount(), 3);
    EXPECT_EQ(root.GetChildren(0).GetName(), "one");
    EXPECT_EQ(root.GetChildren(1).GetAttribute("Z"), "<>&\"'");
    EXPECT_EQ(root.GetChildren(1).GetChildCount(), 1);
    EXPECT_EQ(root.GetChildren(1).GetChildren(0).GetName(), "three");
    EXPECT_EQ(root.GetChildren(2).GetName(), "ONE");
    EXPECT_EQ(root.FindChild("one"), &root.GetChildren(0));
    EXPECT_EQ(root.FindChild("four"), nullptr);
    EXPECT_EQ(tree->ElementCount(), 5);

    EXPECT_EQ(MessageOf([&] { root.CheckName("oxelTest"); }),
              "Element \"Root\" found instead of expected \"oxelTest\".");
    EXPECT_EQ(MessageOf([&] { root.GetAttribute("version"); }),
              "Attribute \"version\" of element \"Root\" is missing.");
    EXPECT_EQ(MessageOf([&] { root.GetChild("section"); }),
              "Element \"section\" not found in parent element \"Root\".");
}

// libxml2 hands an ampersand of an attribute on as "&#38;" when it does not substitute
// entities; every way of writing one must come back as the character.
TEST(XmlTree, ReferencesInValuesComeBackAsTheirCharacters)
{
    const auto tree = Parse("<r a=\"&amp;\" b=\"&#38;&#x26;amp;\" c=\"&#9;&#10;&#13;\" "
                            "d=\"x\ty\nz\" e=\"&#1071;&#x1F600;\" f=\"&amp;#38;\"/>");
    const TXmlElement& r = tree->Root();
    EXPECT_EQ(r.GetAttribute("a"), "&");
    EXPECT_EQ(r.GetAttribute("b"), "&&amp;");
    EXPECT_EQ(r.GetAttribute("c"), "\t\n\r");
    EXPECT_EQ(r.GetAttribute("d"), "x y z");  // raw white space becomes blanks
    EXPECT_EQ(r.GetAttribute("e"), "Я\xF0\x9F\x98\x80");
    EXPECT_EQ(r.GetAttribute("f"), "&#38;");
}

TEST(XmlTree, TheDeclaredEncodingIsReadAsUtf8)
{
    const std::string cp1251 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
        "<\xD2\xE5\xF1\xF2 \xE8\xEC\xFF=\"\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\"/>";
    const auto tree = Parse(cp1251);
    const TXmlElement& root = tree->Root();
    EXPECT_EQ(root.GetName(), "Тест");
    EXPECT_EQ(root.GetAttribute("имя"), "Значение");

    const std::string utf16("\xFF\xFE<\0r\0 \0a\0=\0\"\0\x2F\x04\"\0/\0>\0", 22);
    EXPECT_EQ(Parse(utf16)->Root().GetAttribute("a"), "Я");
}

TEST(XmlTree, PrefixedNamesKeepTheirPrefix)
{
    const auto tree = Parse("<x:r xmlns:x=\"urn:x\" xmlns:xsi=\"urn:xsi\" xsi:loc=\"here\"/>");
    EXPECT_EQ(tree->Root().GetName(), "x:r");
    EXPECT_EQ(tree->Root().GetAttribute("xsi:loc"), "here");
    EXPECT_FALSE(tree->Root().FindChild("x"));

    // No inclusion: the element stays an element, and nothing is read in its place.
    const auto include = Parse("<r xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                               "<xi:include href=\"/etc/passwd\" parse=\"text\"/></r>");
    ASSERT_EQ(include->Root().GetChildCount(), 1);
    EXPECT_EQ(include->Root().GetChildren(0).GetName(), "xi:include");
    EXPECT_EQ(include->ElementCount(), 2);
}

// Everything but elements, attributes and the white space between them is refused, and so is
// whatever could reach outside the text or grow without bounds.
TEST(XmlTree, RefusedTextIsAParsingError)
{
    const char* cases[] = {
        "",
        "plain text",
        "<r>",
        "<r></s>",
        "<r/><r/>",
        "<r>word</r>",
        "<r> <a/>x</r>",
        "<r><![CDATA[ ]]></r>",
        "<r a=\"&nbsp;\"/>",
        "<r>&amp;</r>",
        "<r a=\"&#1;\"/>",
        "<r a=\"&#xFFFE;\"/>",
        "<r a=\"1\" a=\"2\"/>",
        "<r a=\"<\"/>",
        "<r x:a=\"1\"/>",
        "<!DOCTYPE r><r/>",
        "<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&e;\"/>",
        "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r/>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>",
        "\xEF\xBB\xBF<r a=\"\xC3\"/>",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r a=\"\x98\"/>",
    };
    // Refusals are the caller's to report: libxml2 prints none of them.
    testing::internal::CaptureStderr();
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessageOrAssertionOf([&] { Parse(text); }), kXmlParsingError);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlTree, DepthStopsWhereLibxmlStops)
{
    EXPECT_EQ(Parse(Nested(kvz::kMaxElementDepth))->ElementCount(), kvz::kMaxElementDepth);
    EXPECT_EQ(MessageOf([&] { Parse(Nested(kvz::kMaxElementDepth + 1)); }), kXmlParsingError);
    EXPECT_EQ(MessageOf([&] { Parse(Nested(100000)); }), kXmlParsingError);
}

TEST(XmlTree, ElementAndAttributeCountsAreBounded)
{
    std::string many = "<r>";
    for (int64_t i = 1; i < kvz::kMaxElementCount; ++i)
        many += "<a/>";
    EXPECT_EQ(Parse(many + "</r>")->ElementCount(), kvz::kMaxElementCount);
    EXPECT_EQ(MessageOf([&] { Parse(many + "<a/></r>"); }), kXmlParsingError);

    std::string attributes = "<r>";
    const int64_t perElement = kvz::kMaxAttributesPerElement;
    for (int64_t i = 0; i < kvz::kMaxAttributeCount / perElement; ++i) {
        attributes += "<a";
        for (int64_t j = 0; j < perElement; ++j)
            attributes += " a" + std::to_string(j) + "=\"\"";
        attributes += "/>";
    }
    EXPECT_NO_THROW(Parse(attributes + "</r>"));
    EXPECT_EQ(MessageOf([&] { Parse(attributes + "<a b=\"\"/></r>"); }), kXmlParsingError);
}

// libxml2 checks a tag's attributes for duplicates pairwise: a tag with more than the format
// uses is refused before libxml2 reads it, wherever the reads cut the text.
TEST(XmlTree, AStartTagWithMoreAttributesThanTheFormatUsesIsRefused)
{
    const auto tag = [](int count, const std::string& value) {
        std::string text = "<a";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=" + value;
        return text + "/>";
    };
    const int most = kvz::kMaxAttributesPerElement;
    // Values, comments and processing instructions hold "=" that is no attribute.
    const std::string tricky = "\"x=y>z\"";
    const std::string padding(70000, ' ');  // past one read of the parser's input
    struct TCase {
        std::string Text;
        bool Accepted;
    } const cases[] = {
        {"<r>" + tag(most, "\"\"") + "</r>", true},
        {"<r>" + tag(most, tricky) + tag(most, "'a=b'") + "</r>", true},
        {"<!-- <a " + std::string(200, '=') + "> - -> --><?pi " + std::string(200, '=') + "?><r>" +
             tag(most, "\"\"") + "</r>",
         true},
        {"<r>" + padding + tag(most, "\"\"") + "</r>", true},
        {"<r>" + tag(most + 1, "\"\"") + "</r>", false},
        {"<r>" + padding + tag(most + 1, tricky) + "</r>", false},
        {"<r>" + tag(20000, "\"\"") + "</r>", false},
    };
    for (const TCase& c : cases) {
        if (c.Accepted)
            EXPECT_NO_THROW(Parse(c.Text)) << c.Text.substr(0, 300);
        else
            EXPECT_EQ(MessageOf([&] { Parse(c.Text); }), kXmlParsingError) << c.Text.size();
    }
}
