/*
 * Saves, loads and copies paper elements and passes their changes on to the owning paper. Each
 * class level writes its own format number after its base's part; loading reads the parts back in
 * the same order and refuses a number above 1. Copying goes through the same save and load pair,
 * so a field left out of either is missing from the copy.
 */
#include "mod/paper/PaperObjects.h"

#include "mod/paper/Paper.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

// ---- TPaperObject

TPaperObject::~TPaperObject() = default;

void TPaperObject::Changed()
{
    if (paper_)
        paper_->Changed();
}

int TPaperObject::GetIndex() const
{
    OX_ASSERT(paper_ != nullptr);
    // A linear search by address, so the cost grows with the object's place in the paper.
    for (int i = 0; i < paper_->GetObjectCount(); ++i)
        if (&paper_->GetObjects(i) == this)
            return i;
    RaiseAssertion("object in its paper", __FILE__, __LINE__);
}

std::unique_ptr<TPaperObject> TPaperObject::Clone() const
{
    std::unique_ptr<TPaperObject> copy = CastObject<TPaperObject>(ClassType().CreateInstance());
    // The owner is not among the saved data, so the copy belongs to no paper.
    copy->Assign(*this);
    return copy;
}

void TPaperObject::Assign(const TPaperObject& source)
{
    OX_ASSERT(source.ClassType().SameClass(ClassType()));
    CloneStorableObject(source, *this);
}

void TPaperObject::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
}

void TPaperObject::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
}

// ---- TTPO

void TTPO::SetText(const std::string& s)
{
    if (s == text_)
        return;
    text_ = s;
    Changed();
}

bool TTPO::HasContent() const
{
    return ContainsDisplayableCharacters(text_);
}

int TTPO::GetLength() const
{
    return static_cast<int>(Utf8Length(text_));
}

void TTPO::SaveData(TBagWriter& writer) const
{
    TPaperObject::SaveData(writer);
    writer.WriteFormat(1);
    writer.WriteString(text_, "Text");
}

void TTPO::LoadData(TBagReader& reader)
{
    TPaperObject::LoadData(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    // Going through SetText means that loading the text already held notifies nobody.
    SetText(reader.ReadString());
}

// ---- TLPO

void TLPO::SaveData(TBagWriter& writer) const
{
    TPaperObject::SaveData(writer);
    writer.WriteFormat(1);
}

void TLPO::LoadData(TBagReader& reader)
{
    TPaperObject::LoadData(reader);
    CheckFormat(reader.ReadFormat() <= 1);
}
