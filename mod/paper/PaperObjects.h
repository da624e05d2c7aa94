#pragma once
// The elements of a paper: text runs, line breaks and pictures (PaperPicture.h). A paper
// addresses its content by positions; a text run covers one position per character (code
// point), a line break or a picture exactly one.

#include <cstdint>
#include <memory>
#include <string>

#include "tech/bag/Bag.h"
#include "tech/bag/Versioned.h"

class TPaper;

class TPaperObject : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TPaperObject, TSolidInterfacedObject);

public:
    TPaperObject() = default;
    ~TPaperObject() override;
    TPaperObject(const TPaperObject&) = delete;
    TPaperObject& operator=(const TPaperObject&) = delete;

    // The owning paper; null until the object is added to one.
    TPaper* Paper() const { return paper_; }
    // Tells the owning paper; nothing for a free object.
    void Changed();
    // Index in the owning paper (asserted to have one).
    int GetIndex() const;
    // A free copy of the same class.
    std::unique_ptr<TPaperObject> Clone() const;
    // Copies source (of the same class, asserted) through its bag.
    void Assign(const TPaperObject& source);

    virtual void ClearSourceData() {}
    virtual bool HasContent() const = 0;
    virtual int GetLength() const = 0;
    virtual std::string GetText() const = 0;

    // The common part: a format element of its own.
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

private:
    friend class TPaper;
    TPaper* paper_ = nullptr;
};

// A text run (stored as "TPO").
class TTPO : public TPaperObject {
    OX_CLASS(TTPO, TPaperObject);

public:
    TTPO() = default;
    explicit TTPO(std::string text) : text_(std::move(text)) {}

    // Stores s and notifies only when it differs byte for byte.
    void SetText(const std::string& s);
    const std::string& Text() const { return text_; }

    bool HasContent() const override;
    int GetLength() const override;
    std::string GetText() const override { return text_; }

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

private:
    std::string text_;
};

// A hard line break (stored as "LPO").
class TLPO : public TPaperObject {
    OX_CLASS(TLPO, TPaperObject);

public:
    bool HasContent() const override { return false; }
    int GetLength() const override { return 1; }
    std::string GetText() const override { return " "; }

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};
