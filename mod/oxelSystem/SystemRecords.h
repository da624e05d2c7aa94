#pragma once
// Small records that cross the wire between the server and its clients: entries of a virtual
// file system listing, the state of a hosted service, the rules of generated passwords and
// the tools granted to a user. A failing load leaves a record as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TInputStream;

// An entry of a folder listing of the virtual file system.
struct TVFSFileInfo {
    std::string Name;
    int32_t Size = 0;
    std::string Hash;  // the content digest as text

    // Name (sized string), Size (Int32), Hash (sized string).
    void SaveData(TStream& s) const;
    void LoadData(TInputStream& input);
    std::unique_ptr<TVFSFileInfo> Clone() const;
};

// The state of a hosted service as the service manager reports it.
struct TServiceStatus {
    bool Active = false;   // meant to run (its stored switch)
    bool Running = false;  // a node reports that it runs the service

    // Active, Running (one Boolean byte each).
    void SaveData(TStream& s) const;
    void LoadData(TInputStream& input);
    void Assign(const TServiceStatus& other) { *this = other; }
    // "Выполняется", "Запуск...", "Приостановка..." or "Приостановлено".
    std::string GetText() const;
};

// How passwords are generated for the users of a roster; no stream form.
class TPasswordSpec {
public:
    static constexpr int32_t kMaxPasswordLength = 50;

    int32_t GetPasswordLength() const { return passwordLength_; }
    void SetPasswordLength(int32_t length);  // 0..50, asserted

    bool UseDigits = false;
    bool UseLowercase = false;
    bool UseUppercase = false;
    bool UsePunctuation = false;

private:
    int32_t passwordLength_ = 0;
};

// The tools the server grants the logged-on user: registry names of tool classes.
class TToolBox {
public:
    void Add(std::string name) { tools_.push_back(std::move(name)); }
    int GetToolCount() const { return static_cast<int>(tools_.size()); }
    const std::string& GetTools(int index) const;  // 0..count-1, asserted

    // The string-list form: Int32 count, then each name as a sized string.
    void SaveData(TStream& s) const;
    void LoadData(TInputStream& input);

private:
    std::vector<std::string> tools_;
};
