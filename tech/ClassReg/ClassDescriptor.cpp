/*
 * Holds a tree of classes, categories and properties, builds it from descriptor text and moves it
 * to and from a binary stream. Each level owns its children through unique_ptr in the order they
 * were added and finds them by a linear search with AnsiSameText. Text parsing and stream loading
 * both go through the adding methods, so a duplicate name raises whichever way the data arrives.
 * The stream carries no field tags: each LoadFromStream must read exactly the sequence its
 * SaveToStream wrote, so the two change together.
 */
#include "tech/ClassReg/ClassDescriptor.h"

#include "tech/ClassReg/ModuleResources.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"

namespace {

// A negative count would make the loading loops run zero times and the following fields be read
// from the wrong place, so it raises here; what only words the message.
int ReadCount(TInputStream& reader, const char* what)
{
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw Exception(Format("Invalid %s count: %d.", what, count));
    return count;
}

}  // namespace

// ---- TCategoryDescriptor

void TCategoryDescriptor::AddProperty(std::unique_ptr<TPropertyDescriptor> property)
{
    OX_ASSERT(property != nullptr);
    // Checked before the push: on a throw the parameter still owns the property and the list is
    // unchanged.
    if (IndexOfProperty(property->Name) >= 0)
        throw Exception(Format("Property \"%s\" already present in category \"%s\".",
                               property->Name.c_str(), name_.c_str()));
    properties_.push_back(std::move(property));
}

void TCategoryDescriptor::AddProperty(std::string name, std::string value)
{
    AddProperty(std::make_unique<TPropertyDescriptor>(std::move(name), std::move(value)));
}

int TCategoryDescriptor::IndexOfProperty(std::string_view name) const
{
    for (size_t i = 0; i < properties_.size(); ++i)
        if (AnsiSameText(properties_[i]->Name, name))
            return static_cast<int>(i);
    return -1;
}

const TPropertyDescriptor* TCategoryDescriptor::LookupProperty(std::string_view name) const
{
    const int i = IndexOfProperty(name);
    // The pointer refers to the heap object, not the vector slot, so later AddProperty calls leave
    // it valid; LoadFromStream on this category ends its life.
    return i >= 0 ? properties_[static_cast<size_t>(i)].get() : nullptr;
}

const TPropertyDescriptor& TCategoryDescriptor::FindProperty(std::string_view name) const
{
    const TPropertyDescriptor* p = LookupProperty(name);
    // A string_view need not end in a null character, hence the explicit length with "%.*s".
    if (!p)
        throw Exception(Format("Property \"%.*s\" not found in category \"%s\".",
                               static_cast<int>(name.size()), name.data(), name_.c_str()));
    return *p;
}

const TPropertyDescriptor& TCategoryDescriptor::GetProperties(int index) const
{
    OX_ASSERT(index >= 0 && index < GetPropertyCount());
    return *properties_[static_cast<size_t>(index)];
}

std::string TCategoryDescriptor::ValueOf(std::string_view name, std::string_view defaultValue) const
{
    const TPropertyDescriptor* p = LookupProperty(name);
    // A property that is present with an empty value yields that empty value, not the default.
    return p ? p->Value : std::string(defaultValue);
}

void TCategoryDescriptor::SaveToStream(TStream& stream) const
{
    WriteStreamSizedString(stream, name_);
    WriteStreamInteger(stream, GetPropertyCount());
    for (const auto& p : properties_) {
        WriteStreamSizedString(stream, p->Name);
        WriteStreamSizedString(stream, p->Value);
    }
}

void TCategoryDescriptor::LoadFromStream(TInputStream& reader)
{
    // Reading goes into a local category, so a short stream or a duplicate name that raises leaves
    // this one untouched.
    TCategoryDescriptor loaded(reader.ReadString());
    const int count = ReadCount(reader, "property");
    for (int i = 0; i < count; ++i) {
        // The name needs its own statement: C++ does not fix the order in which arguments are
        // evaluated, so two reads inside one call could swap name and value.
        std::string name = reader.ReadString();
        loaded.AddProperty(std::move(name), reader.ReadString());
    }
    name_ = std::move(loaded.name_);
    properties_ = std::move(loaded.properties_);
}

// ---- TClassDescriptor

TCategoryDescriptor& TClassDescriptor::AddCategory(std::unique_ptr<TCategoryDescriptor> category)
{
    OX_ASSERT(category != nullptr);
    if (IndexOfCategory(category->Name()) >= 0)
        throw Exception(Format("Class \"%s\" is already associated with category \"%s\".",
                               name_.c_str(), category->Name().c_str()));
    categories_.push_back(std::move(category));
    // The reference survives further AddCategory calls because the vector moves only the owning
    // pointers; ParseClassInfo relies on this for its current section.
    return *categories_.back();
}

int TClassDescriptor::IndexOfCategory(std::string_view name) const
{
    for (size_t i = 0; i < categories_.size(); ++i)
        if (AnsiSameText(categories_[i]->Name(), name))
            return static_cast<int>(i);
    return -1;
}

const TCategoryDescriptor* TClassDescriptor::LookupCategory(std::string_view name) const
{
    const int i = IndexOfCategory(name);
    return i >= 0 ? categories_[static_cast<size_t>(i)].get() : nullptr;
}

const TCategoryDescriptor& TClassDescriptor::FindCategory(std::string_view name) const
{
    const TCategoryDescriptor* c = LookupCategory(name);
    if (!c)
        throw Exception(Format("Class \"%s\" is not associated with category \"%.*s\".",
                               name_.c_str(), static_cast<int>(name.size()), name.data()));
    return *c;
}

const TCategoryDescriptor& TClassDescriptor::GetCategories(int index) const
{
    OX_ASSERT(index >= 0 && index < GetCategoryCount());
    return *categories_[static_cast<size_t>(index)];
}

std::string TClassDescriptor::GetAttribute(std::string_view name) const
{
    // The first matching line wins, as nothing here keeps attribute names unique. Only the first
    // "=" splits, so "Module=a=b" gives "a=b"; lines without "=" are skipped, and the name part is
    // compared untrimmed.
    for (const std::string& line : attributes_) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && AnsiSameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

void TClassDescriptor::SaveToStream(TStream& stream) const
{
    WriteStreamSizedString(stream, name_);
    WriteStreamInteger(stream, GetCategoryCount());
    for (const auto& c : categories_)
        c->SaveToStream(stream);
    WriteStreamSizedStrings(stream, attributes_);
}

void TClassDescriptor::LoadFromStream(TInputStream& reader)
{
    // Read into a fresh descriptor so that a failure leaves this one unchanged.
    TClassDescriptor loaded(reader.ReadString());
    const int count = ReadCount(reader, "category");
    for (int i = 0; i < count; ++i) {
        auto category = std::make_unique<TCategoryDescriptor>();
        category->LoadFromStream(reader);
        loaded.AddCategory(std::move(category));
    }
    reader.ReadStrings(loaded.attributes_);
    name_ = std::move(loaded.name_);
    categories_ = std::move(loaded.categories_);
    attributes_ = std::move(loaded.attributes_);
}

std::unique_ptr<TClassDescriptor> TClassDescriptor::Clone() const
{
    // The children sit in unique_ptr and cannot be copied member by member, so the copy is a save
    // and a load. A new field reaches the clone only once both stream methods handle it.
    TFastMemoryStream buffer;
    SaveToStream(buffer);
    // Saving leaves the position at the end; reading has to start from the first byte.
    buffer.SetPosition(0);
    TInputStream reader(buffer, static_cast<int32_t>(buffer.Size()));
    auto copy = std::make_unique<TClassDescriptor>();
    copy->LoadFromStream(reader);
    return copy;
}

// ---- TClassRepository

void TClassRepository::Add(std::unique_ptr<TClassDescriptor> descriptor)
{
    OX_ASSERT(descriptor != nullptr);
    if (IndexOf(descriptor->Name()) >= 0)
        throw Exception(
            Format("Class \"%s\" already present in repository.", descriptor->Name().c_str()));
    descriptors_.push_back(std::move(descriptor));
}

int TClassRepository::IndexOf(std::string_view name) const
{
    for (size_t i = 0; i < descriptors_.size(); ++i)
        if (AnsiSameText(descriptors_[i]->Name(), name))
            return static_cast<int>(i);
    return -1;
}

const TClassDescriptor& TClassRepository::GetDescriptors(int index) const
{
    OX_ASSERT(index >= 0 && index < GetCount());
    return *descriptors_[static_cast<size_t>(index)];
}

// Gives write access to a stored descriptor. Uniqueness is checked only in Add, so reloading one
// under another name bypasses that check.
TClassDescriptor& TClassRepository::GetDescriptors(int index)
{
    OX_ASSERT(index >= 0 && index < GetCount());
    return *descriptors_[static_cast<size_t>(index)];
}

void TClassRepository::SaveToStream(TStream& stream) const
{
    WriteStreamInteger(stream, GetCount());
    for (const auto& d : descriptors_)
        d->SaveToStream(stream);
}

void TClassRepository::LoadFromStream(TInputStream& reader)
{
    // Unlike the category and class loads, this fills the repository in place: after a failure the
    // old descriptors are gone and those read so far remain.
    Clear();
    const int count = ReadCount(reader, "descriptor");
    for (int i = 0; i < count; ++i) {
        auto descriptor = std::make_unique<TClassDescriptor>();
        descriptor->LoadFromStream(reader);
        Add(std::move(descriptor));
    }
}

// ---- Descriptor text

namespace {

constexpr std::string_view kBinaryValue = "$BINARY$";

}  // namespace

std::unique_ptr<TClassDescriptor> ParseClassInfo(const std::string& name, std::string_view text,
                                                 const TModuleResources& binaries)
{
    auto descriptor = std::make_unique<TClassDescriptor>(name);
    TCategoryDescriptor* category = nullptr;
    int lineNo = 0;
    size_t pos = 0;
    // The "<=" allows a last pass at the end of the text. For "a\n" the first pass sets pos to 2,
    // the second sees an empty line and sets pos to 3, which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = TrimBlanks(text.substr(pos, end - pos));
        pos = end + 1;
        // Counted before any line is skipped, so the number in an error message includes blank and
        // comment lines and starts at 1.
        ++lineNo;
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // A repeated section raises in AddCategory rather than continuing the earlier one. "[
            // Main ]" gives the category "Main".
            category = &descriptor->AddCategory(std::make_unique<TCategoryDescriptor>(
                std::string(TrimBlanks(line.substr(1, line.size() - 2)))));
            continue;
        }
        if (!category)
            continue;  // lines before the first section
        // Only the first "=" separates, so "Filter=a=b" is property "Filter" with value "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw Exception(
                Format("Class descriptor \"%s\", line %d: \"=\" expected.", name.c_str(), lineNo));
        std::string propName(TrimBlanks(line.substr(0, eq)));
        std::string value(TrimBlanks(line.substr(eq + 1)));
        // The marker must be the whole trimmed value. For class "TFoo", section "Icons" and
        // property "Small" the resource is "TFoo_Icons_Small"; its bytes are stored untrimmed.
        // propName is needed for this, so it is moved away only afterwards.
        if (value == kBinaryValue)
            value = binaries.Load(
                kBinaryPropResource,
                Format("%s_%s_%s", name.c_str(), category->Name().c_str(), propName.c_str()));
        category->AddProperty(std::move(propName), std::move(value));
    }
    return descriptor;
}

std::unique_ptr<TClassDescriptor> LoadClassDescriptor(const std::string& name,
                                                      const TModuleResources& module)
{
    // The same module supplies the text and the binary values it refers to.
    return ParseClassInfo(name, module.Load(kClassInfoResource, name), module);
}

std::string ModuleDescriptorFileName(const std::string& libraryFileName)
{
    return libraryFileName + ".classes";
}

void LoadModuleDescriptors(const std::string& libraryFileName, TClassRepository& repository)
{
    TFileStream file(ModuleDescriptorFileName(libraryFileName), TFileStream::fmOpenRead);
    const int64_t size = file.Size();
    // 0x7FFFFFFF is the largest int32_t, so the cast below keeps the size exact.
    if (size > 0x7FFFFFFF)
        throw Exception(Format("File \"%s\" is too large.", file.FileName().c_str()));
    TInputStream reader(file, static_cast<int32_t>(size));
    // Replaces what the repository held: loading a second library's file into it drops the first
    // one's descriptors. An oversized file raises before this point and leaves the contents alone.
    repository.LoadFromStream(reader);
}
