#pragma once
// A paper: the rich content of questions, options and content items. It is a flat list of
// text runs, line breaks and pictures, versioned, observable and saved as a bag. Positions
// and lengths count characters (code points).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/paper/PaperObjects.h"
#include "mod/paper/PaperPicture.h"
#include "tech/bag/Bag.h"
#include "tech/bag/Versioned.h"

class TPaper : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TPaper, TSolidInterfacedObject);

public:
    using TNotifyEvent = std::function<void(TObject& sender)>;

    TPaper();
    ~TPaper() override;
    TPaper(const TPaper&) = delete;
    TPaper& operator=(const TPaper&) = delete;

    // Nestable; observers hear of the changes of a block once, when the outermost one ends.
    void BeginUpdate();
    void EndUpdate();
    int UpdateDepth() const { return updateDepth_; }

    // Raises the version, calls OnChange and, outside update blocks, the observers.
    void Changed();
    int64_t Version() const { return version_; }

    // Called on every change, also inside update blocks. One listener: the viewer showing
    // the paper.
    TNotifyEvent OnChange;

    void AddObserver(IOnNotify& observer);
    void RemoveObserver(IOnNotify& observer);  // no effect when absent

    int GetObjectCount() const { return static_cast<int>(objects_.size()); }
    TPaperObject& GetObjects(int index) const;
    // The paper takes ownership; the object must be free (asserted). Returns it.
    TPaperObject& AddObject(std::unique_ptr<TPaperObject> obj);
    TPaperObject& Insert(std::unique_ptr<TPaperObject> obj, int index);
    void Delete(int index);
    // Deletes obj when it belongs to this paper, else nothing.
    void Remove(const TPaperObject* obj);
    // Deletes obj and merges the text runs that become neighbours.
    void RemoveAndMerge(const TPaperObject* obj);
    // Joins the text runs at index and index + 1, when both are text runs.
    void MergeTextObjects(int index);
    // Notifies only when there was something to delete.
    void Clear();

    // Copies source through its bag; SameAs compares the bags byte for byte.
    void Assign(const TPaper& source);
    bool SameAs(const TPaper& other) const;

    bool IsEmpty() const { return objects_.empty(); }
    bool HasContent() const;
    int GetLength() const;
    // Character i is content position i.
    std::string GetText() const;
    // For titles and lists: breaks become " ", pictures "...", once per run of them.
    std::string GetPlainText() const;
    // Breaks become CR LF; a picture becomes one space only between text.
    std::string GetClipboardText() const;
    // Replaces the content: CR ends a line, other control characters are dropped.
    void SetText(const std::string& s);
    void AppendText(const std::string& s);
    // Appends the content positions of the case-insensitive, non-overlapping hits of s.
    void FindText(const std::string& s, std::vector<int>& hits) const;
    // Case-insensitive; line ends in newText become line breaks. Returns the count; an empty
    // oldText replaces nothing.
    int ReplaceText(const std::string& oldText, const std::string& newText);
    void ClearSourceData();

    void SaveData(TBagWriter& writer) const override;
    // A failed load leaves the paper empty.
    void LoadData(TBagReader& reader) override;

private:
    void NotifyObservers();
    void ReadObjects(TBagReader& reader, uint16_t format);

    std::vector<std::unique_ptr<TPaperObject>> objects_;
    int updateDepth_ = 0;
    TObserverList observers_;
    int64_t version_ = 1;
    int64_t blockStartVersion_ = 1;
};

// BeginUpdate ... EndUpdate for a scope; while an exception unwinds, a failure of the
// notification is dropped so that the first exception reaches the caller.
class TPaperUpdate {
public:
    explicit TPaperUpdate(TPaper& paper);
    ~TPaperUpdate() noexcept(false);
    TPaperUpdate(const TPaperUpdate&) = delete;
    TPaperUpdate& operator=(const TPaperUpdate&) = delete;

private:
    TPaper& paper_;
    int uncaught_;
};
