#pragma once
// Class descriptors: the attribute table (categories of name/value properties) that comes
// with every registered class, and the repository of descriptors shipped to workstations.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class TInputStream;
struct TModuleResources;

struct TPropertyDescriptor {
    TPropertyDescriptor() = default;
    TPropertyDescriptor(std::string name, std::string value)
        : Name(std::move(name)), Value(std::move(value))
    {}

    std::string Name;
    std::string Value;  // raw bytes for a binary property
};

class TCategoryDescriptor {
public:
    TCategoryDescriptor() = default;
    explicit TCategoryDescriptor(std::string name) : name_(std::move(name)) {}
    TCategoryDescriptor(const TCategoryDescriptor&) = delete;
    TCategoryDescriptor& operator=(const TCategoryDescriptor&) = delete;

    const std::string& Name() const { return name_; }

    // Takes ownership; a duplicate name raises and the property is freed.
    void AddProperty(std::unique_ptr<TPropertyDescriptor> property);
    void AddProperty(std::string name, std::string value);
    int IndexOfProperty(std::string_view name) const;
    const TPropertyDescriptor* LookupProperty(std::string_view name) const;
    const TPropertyDescriptor& FindProperty(std::string_view name) const;
    int GetPropertyCount() const { return static_cast<int>(properties_.size()); }
    const TPropertyDescriptor& GetProperties(int index) const;
    // The property's value, or defaultValue when the property is absent.
    std::string ValueOf(std::string_view name, std::string_view defaultValue = {}) const;

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& reader);  // replaces name and properties

private:
    std::string name_;
    std::vector<std::unique_ptr<TPropertyDescriptor>> properties_;
};

class TClassDescriptor {
public:
    TClassDescriptor() = default;
    explicit TClassDescriptor(std::string name) : name_(std::move(name)) {}
    TClassDescriptor(const TClassDescriptor&) = delete;
    TClassDescriptor& operator=(const TClassDescriptor&) = delete;

    const std::string& Name() const { return name_; }

    // Takes ownership; a second category of the same name raises and the category is freed.
    TCategoryDescriptor& AddCategory(std::unique_ptr<TCategoryDescriptor> category);
    int IndexOfCategory(std::string_view name) const;
    const TCategoryDescriptor* LookupCategory(std::string_view name) const;
    const TCategoryDescriptor& FindCategory(std::string_view name) const;
    int GetCategoryCount() const { return static_cast<int>(categories_.size()); }
    const TCategoryDescriptor& GetCategories(int index) const;

    // "name=value" lines carried besides the categories (the kernel adds "Module").
    std::vector<std::string>& Attributes() { return attributes_; }
    const std::vector<std::string>& Attributes() const { return attributes_; }
    std::string GetAttribute(std::string_view name) const;  // empty when absent

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& reader);  // replaces name, categories and attributes
    std::unique_ptr<TClassDescriptor> Clone() const;

private:
    std::string name_;
    std::vector<std::unique_ptr<TCategoryDescriptor>> categories_;
    std::vector<std::string> attributes_;
};

// Descriptors with unique names; the stream form is the class repository the kernel ships.
class TClassRepository {
public:
    TClassRepository() = default;
    TClassRepository(const TClassRepository&) = delete;
    TClassRepository& operator=(const TClassRepository&) = delete;

    void Add(std::unique_ptr<TClassDescriptor> descriptor);
    int IndexOf(std::string_view name) const;
    int GetCount() const { return static_cast<int>(descriptors_.size()); }
    const TClassDescriptor& GetDescriptors(int index) const;
    TClassDescriptor& GetDescriptors(int index);
    void Clear() { descriptors_.clear(); }

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& reader);  // clears first

private:
    std::vector<std::unique_ptr<TClassDescriptor>> descriptors_;
};

// Builds a descriptor from descriptor text: INI sections are categories, "name=value" lines
// their properties; a value "$BINARY$" is replaced by the BINARYPROP resource named
// "<class>_<category>_<property>" of binaries.
std::unique_ptr<TClassDescriptor> ParseClassInfo(const std::string& name, std::string_view text,
                                                 const TModuleResources& binaries);
// The descriptor from the module's CLASSINFO resource named name.
std::unique_ptr<TClassDescriptor> LoadClassDescriptor(const std::string& name,
                                                      const TModuleResources& module);

// The descriptors written beside a library at build time ("<library file>.classes"), read
// without loading the library.
std::string ModuleDescriptorFileName(const std::string& libraryFileName);
void LoadModuleDescriptors(const std::string& libraryFileName, TClassRepository& repository);
