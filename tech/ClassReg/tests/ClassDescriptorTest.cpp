/*
 * Checks class descriptors from their text form through their stream form to the files written
 * beside the binary. The text tests parse short descriptors against a small hand-made resource
 * table and compare either a printed summary or the exact error message. The stream tests compare
 * saved bytes, first with a fixed golden string and then between originals, clones and reloaded
 * repositories. The last test uses the descriptors compiled into the test program itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/ModuleResources.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"

namespace {

// "cat{name=value|...}" per category, in order.
std::string Describe(const TClassDescriptor& d)
{
    // Attributes are left out, so tests that care about them compare them separately or use Bytes.
    std::string out;
    for (int c = 0; c < d.GetCategoryCount(); ++c) {
        const TCategoryDescriptor& cat = d.GetCategories(c);
        out += cat.Name() + "{";
        for (int p = 0; p < cat.GetPropertyCount(); ++p)
            out += (p ? "|" : "") + cat.GetProperties(p).Name + "=" + cat.GetProperties(p).Value;
        out += "}";
    }
    return out;
}

// The saved form serves as an equality check, as it covers the name, categories, properties and
// attributes together.
std::string Bytes(const TClassDescriptor& d)
{
    TFastMemoryStream s;
    d.SaveToStream(s);
    return s.ToString();
}

// The zero and the 0xFF show up code that treats the value as a C string or as text.
const unsigned char kIconBytes[] = {'B', 'M', 0, 1, 0xFF};
const TResourceEntry kEntries[] = {
    {"BINARYPROP", "X_A_Icon", kIconBytes, sizeof(kIconBytes)},
    {"CLASSINFO", "X", reinterpret_cast<const unsigned char*>("[A]\nIcon=$BINARY$\n"), 18},
};
// The table holds one class, X, whose text is 18 bytes without the terminator. Its Icon value is
// the $BINARY$ marker, which sends the parser to a BINARYPROP entry named from class, category and
// property: X_A_Icon.
const TModuleResources kModule{"test", kEntries, 2};

TEST(ClassInfoText, ParsesSectionsAndProperties)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The descriptor text rules: trimmed lines, ";" comments, lines before the first section
    // ignored, name before the first "=", empty sections allowed.
    const Case cases[] = {
        {"", ""},
        {"; comment\n[A]\nx=1\n", "A{x=1}"},
        {"x=1\n[A]\n", "A{}"},
        {"  [ A ]  \r\n  k =  v  \r\n", "A{k=v}"},
        {"[A]\nk=a=b\n", "A{k=a=b}"},
        {"[A]\n[B]\nk=\n", "A{}B{k=}"},
        {"[A]\n;k=1\n\n\n", "A{}"},
        {"[A]\nk=1", "A{k=1}"},
        {"[A]\n\tk\t=\tv\n", "A{k=v}"},
        {"[A]\nTitle=Тест вопроса\n", "A{Title=Тест вопроса}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(*ParseClassInfo("X", c.text, kModule)), c.expected) << c.text;
}

TEST(ClassInfoText, RefusesBadDescriptors)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[A]\n[a]\n", "Class \"X\" is already associated with category \"a\"."},
        {"[A]\nk=1\nK=2\n", "Property \"K\" already present in category \"A\"."},
        {"[A]\nnovalue\n", "Class descriptor \"X\", line 2: \"=\" expected."},
        {"[A]\n[ok\n", "Class descriptor \"X\", line 2: \"=\" expected."},
        {"[B]\nIcon=$BINARY$\n",
         "Resource \"X_B_Icon\" of type BINARYPROP not found in module \"test\"."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf([&] { ParseClassInfo("X", c.text, kModule); }), c.error) << c.text;
}

TEST(ClassInfoText, BinaryPropertiesAndResourceLookup)
{
    auto d = LoadClassDescriptor("x", kModule);  // resource names ignore case
    EXPECT_EQ(d->FindCategory("a").FindProperty("icon").Value,
              std::string(reinterpret_cast<const char*>(kIconBytes), sizeof(kIconBytes)));
    EXPECT_EQ(MessageOf([] { LoadClassDescriptor("Y", kModule); }),
              "Resource \"Y\" of type CLASSINFO not found in module \"test\".");
}

// The smallest descriptor that fills every part of the stream form: one category, one property and
// one attribute.
std::unique_ptr<TClassDescriptor> Sample()
{
    auto d = std::make_unique<TClassDescriptor>("Ab");
    auto cat = std::make_unique<TCategoryDescriptor>("C");
    cat->AddProperty("k", "v");
    d->AddCategory(std::move(cat));
    d->Attributes().push_back("M=x");
    return d;
}

// Pins the byte layout, so a change of format fails here even if saving and loading still agree
// with each other. Sizes and counts are four bytes, lowest byte first. The parts add up to 40: 6
// for the name, 4 for the category count, 5 for the category name, 4 for the property count, 10
// for the pair, 4 for the attribute count and 7 for the attribute. The length is passed explicitly
// because the literal contains zero bytes and would otherwise end at the first one.
TEST(ClassDescriptorStream, GoldenBytesAndRoundTrip)
{
    // Stream form: sized name, category count, per category sized name, property count and
    // sized name/value pairs, then the attribute string list.
    const std::string golden("\x02\0\0\0"
                             "Ab"
                             "\x01\0\0\0"
                             "\x01\0\0\0"
                             "C"
                             "\x01\0\0\0"
                             "\x01\0\0\0"
                             "k"
                             "\x01\0\0\0"
                             "v"
                             "\x01\0\0\0"
                             "\x03\0\0\0"
                             "M=x",
                             40);
    auto d = Sample();
    EXPECT_EQ(Bytes(*d), golden);

    auto clone = d->Clone();
    EXPECT_EQ(Describe(*clone), "C{k=v}");
    EXPECT_EQ(clone->Attributes(), std::vector<std::string>{"M=x"});
    EXPECT_EQ(Bytes(*clone), golden);

    // Binary values and an empty category survive too.
    auto rich = LoadClassDescriptor("X", kModule);
    rich->AddCategory(std::make_unique<TCategoryDescriptor>("Empty"));
    EXPECT_EQ(Bytes(*rich->Clone()), Bytes(*rich));
}

TEST(ClassDescriptorStream, RepositoryRoundTripAndRefusals)
{
    TClassRepository repo;
    repo.Add(Sample());
    repo.Add(LoadClassDescriptor("X", kModule));
    // AB collides with the Ab of Sample, as repository names ignore case.
    EXPECT_EQ(MessageOf([&] { repo.Add(std::make_unique<TClassDescriptor>("AB")); }),
              "Class \"AB\" already present in repository.");
    EXPECT_EQ(repo.IndexOf("x"), 1);

    TFastMemoryStream s;
    repo.SaveToStream(s);
    const std::string bytes = s.ToString();

    TClassRepository loaded;
    // Loading must replace the contents, so this entry has to be gone afterwards.
    loaded.Add(std::make_unique<TClassDescriptor>("Stale"));
    TFastStringStream in(bytes);
    TInputStream reader(in, static_cast<int32_t>(bytes.size()));
    loaded.LoadFromStream(reader);
    // Stops the test on a wrong count, before the loop below indexes the descriptors.
    ASSERT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(loaded.IndexOf("Stale"), -1);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Bytes(loaded.GetDescriptors(i)), Bytes(repo.GetDescriptors(i)));

    struct Case {
        std::string data;
        const char* error;
    };
    // Each case breaks one field. Cutting a byte leaves 3 of the 4 bytes of the last count. Counts
    // are signed, so FF FF FF FF reads as -1 and FE FF FF FF as -2. The last case declares one
    // descriptor and one category, both with names of size 0, then 2147483647 properties; its 20
    // bytes are used up by then, so the expected error is the failed read of the first property
    // and not the count.
    const Case cases[] = {
        // The last field is the second descriptor's empty attribute list.
        {bytes.substr(0, bytes.size() - 1), "Insufficient data: 4 byte(s) needed, 3 available."},
        {std::string("\xFF\xFF\xFF\xFF", 4), "Invalid descriptor count: -1."},
        {std::string("\x01\0\0\0"
                     "\0\0\0\0"
                     "\xFE\xFF\xFF\xFF",
                     12),
         "Invalid category count: -2."},
        {std::string("\x01\0\0\0"
                     "\0\0\0\0"
                     "\x01\0\0\0"
                     "\0\0\0\0"
                     "\xFF\xFF\xFF\x7F",
                     20),
         "Insufficient data: 4 byte(s) needed, 0 available."},
    };
    // The same repository takes all the bad inputs in turn, so a refused load must leave it able
    // to start another.
    for (const Case& c : cases) {
        TFastStringStream bad(c.data);
        TInputStream badReader(bad, static_cast<int32_t>(c.data.size()));
        EXPECT_EQ(MessageOf([&] { loaded.LoadFromStream(badReader); }), c.error);
    }
}

TEST(ClassDescriptorStream, DescriptorsWrittenBesideTheBinary)
{
    char exe[PATH_MAX] = {};
    // On Linux this link names the running program. readlink adds no terminator, so the zeroed
    // buffer and the byte held back provide it; a failure returns -1 and stops the test.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    TClassRepository repo;
    LoadModuleDescriptors(exe, repo);
    ASSERT_EQ(repo.GetCount(), 4);
    // The order matters: descriptors must come back in this sequence, and each must save to the
    // same bytes as the one compiled into the program.
    const char* names[] = {"Alpha", "Beta", "Gamma", "AbstractThing"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(repo.GetDescriptors(i).Name(), names[i]);
        EXPECT_EQ(Bytes(repo.GetDescriptors(i)),
                  Bytes(*LoadClassDescriptor(names[i], ThisModuleResources())));
    }
}

}  // namespace
