#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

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

// The letters, digits and marks of a simple tag in the EBCDIC code page 037.
std::string Ibm037(std::string_view ascii)
{
    const struct {
        char First, Last;
        unsigned char Code;
    } runs[] = {{'a', 'i', 0x81}, {'j', 'r', 0x91}, {'s', 'z', 0xA2}, {'A', 'I', 0xC1},
                {'J', 'R', 0xD1}, {'S', 'Z', 0xE2}, {'0', '9', 0xF0}, {' ', ' ', 0x40},
                {'.', '.', 0x4B}, {'<', '<', 0x4C}, {'>', '>', 0x6E}, {'?', '?', 0x6F},
                {'/', '/', 0x61}, {'=', '=', 0x7E}, {'"', '"', 0x7F}};
    std::string out;
    for (const char c : ascii) {
        const auto run =
            std::ranges::find_if(runs, [c](const auto& r) { return c >= r.First && c <= r.Last; });
        EXPECT_NE(run, std::end(runs)) << c;
        if (run != std::end(runs))
            out += static_cast<char>(run->Code + (c - run->First));
    }
    return out;
}

std::string TagWithAttributes(int count, const std::string& value)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=" + value;
    return text + "/>";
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

// The attribute limit is counted on the bytes as libxml2 reads them, so only UTF-8 (and its
// ASCII subset) is read: the program writes nothing else.
TEST(XmlTree, OnlyUtf8IsRead)
{
    const std::string root = "<\xD0\xA2 \xD0\xB8=\"\xD0\xAF\"/>";  // <Т и="Я"/>
    for (const std::string& head :
         {std::string(), std::string("\xEF\xBB\xBF"), std::string("\n\t "),
          std::string("<?xml version=\"1.0\"?>"),
          std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"),
          std::string("\xEF\xBB\xBF<?xml version='1.0' encoding = 'UTF8' standalone='yes'?>"),
          std::string(
              "<?xml\tversion=\"1.0\"\rencoding=\"US-ASCII\"?><?xml-stylesheet a=\"b\"?>")}) {
        SCOPED_TRACE(head);
        const std::string text =
            head + (head.find("ASCII") != std::string::npos ? "<r a=\"1\"/>" : root);
        EXPECT_NO_THROW(Parse(text));
    }
    EXPECT_EQ(Parse(root)->Root().GetAttribute("и"), "Я");

    const std::string cp1251 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
        "<\xD2\xE5\xF1\xF2 \xE8\xEC\xFF=\"\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\"/>";
    const std::string refused[] = {
        cp1251,
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
        "<?xml version=\"1.0\" encoding = 'KOI8-R'?><r/>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
        "<?xml version=\"1.0\"encoding=\"IBM037\"?><r/>",
        std::string("\xFF\xFE<\0r\0 \0a\0=\0\"\0\x2F\x04\"\0/\0>\0", 22),
        std::string("\xFE\xFF\0<\0r\0/\0>", 10),
        std::string("<\0r\0/\0>\0", 8),
        std::string("\0\0\0<\0\0\0r\0\0\0/\0\0\0>", 16),
        Ibm037("<?xml version=\"1.0\" encoding=\"IBM037\"?><r/>"),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessageOf([&] { Parse(text); }), kXmlParsingError);
    }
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
// uses is refused before libxml2 reads it, wherever the reads cut the text and whatever markup
// comes before it.
TEST(XmlTree, AStartTagWithMoreAttributesThanTheFormatUsesIsRefused)
{
    const auto tag = TagWithAttributes;
    const int most = kvz::kMaxAttributesPerElement;
    // Values, comments and processing instructions hold "=" that is no attribute.
    const std::string tricky = "\"x=y>z\"";
    const std::string padding(70000, ' ');  // past one read of the parser's input
    // Markup that holds quotes and ">" before its own end.
    const std::string markup = "<?p >x<y \"?><?q '>?><!-- \" > -> - --><!---->";
    const std::string declaration = "<?xml version=\"1.0\"?>\n";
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
        {declaration + markup + "<r>" + markup + tag(most, tricky) + markup + "</r>" + markup,
         true},
        {"<r>" + tag(most + 1, "\"\"") + "</r>", false},
        {"<r>" + padding + tag(most + 1, tricky) + "</r>", false},
        {"<r>" + tag(20000, "\"\"") + "</r>", false},
        // An instruction ends at "?>" only, not at a ">" that would open a value after it.
        {declaration + "<?p >x<y \"?>\n" + tag(most + 1, "\"x\""), false},
        {declaration + "<?p >x<y \"?>\n" + tag(160000, "\"x\""), false},
        {declaration + "<r><?p >x<y \"?>" + tag(most + 1, "\"x\"") + "</r>", false},
        {declaration + "<r><!-- '> -->" + tag(most + 1, "\"x\"") + "</r>", false},
        {Ibm037("<?xml version=\"1.0\" encoding=\"IBM037\"?>" + tag(most + 1, "\"x\"")), false},
        {Ibm037("<?xml version=\"1.0\" encoding=\"IBM037\"?>" + tag(160000, "\"x\"")), false},
    };
    for (const TCase& c : cases) {
        if (c.Accepted)
            EXPECT_NO_THROW(Parse(c.Text)) << c.Text.substr(0, 300);
        else
            EXPECT_EQ(MessageOf([&] { Parse(c.Text); }), kXmlParsingError)
                << c.Text.size() << " " << c.Text.substr(0, 100);
    }
}

// libxml2 looks each prefix up through the declarations in scope one by one: how many may be in
// scope at once is bounded, and declarations leave scope with their element.
TEST(XmlTree, NamespacesInScopeAreBounded)
{
    const auto declaring = [](const std::string& name, int from, int count,
                              const std::string& end) {
        std::string text = "<" + name;
        for (int i = from; i < from + count; ++i)
            text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return text + end;
    };
    const int most = kvz::kMaxNamespacesInScope;
    const std::string prefixed = "<p0:e p0:a=\"xmlns xmlns\"/>";
    struct TCase {
        std::string Text;
        bool Accepted;
    } const cases[] = {
        {declaring("r", 0, most, ">") + prefixed + "</r>", true},
        {declaring("r", 0, 1, ">") + declaring("a", 1, most - 1, "/>") +
             declaring("a", 1, most - 1, ">") + prefixed + "</a>" +
             declaring("a", 1, most - 1, ">") + "</a></r>",
         true},
        {declaring("r", 0, most / 2, ">") + "<a>" + declaring("b", most / 2, most / 2, ">") +
             "</b>" + "</a>" + declaring("b", most / 2, most / 2, "/>") + "</r>",
         true},
        {declaring("r", 0, 1, ">") + "<a xmlns=\"urn:x\">" + declaring("b", 1, most - 1, "/>") +
             "</a></r>",
         false},
        {declaring("r", 0, 1, ">") + declaring("a", 1, most, "/>") + "</r>", false},
        {declaring("r", 0, 2, ">") + declaring("a", 2, most - 2, ">") + "</a><b>" +
             declaring("c", 2, most - 1, "/>") + "</b></r>",
         false},
    };
    for (const TCase& c : cases) {
        if (c.Accepted)
            EXPECT_NO_THROW(Parse(c.Text)) << c.Text.substr(0, 300);
        else
            EXPECT_EQ(MessageOf([&] { Parse(c.Text); }), kXmlParsingError) << c.Text.substr(0, 300);
    }
}
