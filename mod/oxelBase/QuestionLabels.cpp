// Labels of a question.

#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/LabelExpressions.h"

#include "tech/core/MiscUtils.h"

namespace {

constexpr std::string_view kLabelSyntaxChars = "()*-?|";

}  // namespace

// The test for codes below 128 must come before the cast, which would cut larger codes to one
// byte: U+0428 would turn into 0x28, the opening parenthesis, and a valid letter would be refused.
bool IsInvalidLabelChar(char32_t c)
{
    return c <= 32 ||
           (c < 128 && kLabelSyntaxChars.find(static_cast<char>(c)) != std::string_view::npos);
}

bool IsValidLabel(std::string_view label)
{
    if (label.empty())
        return false;
    // The bytes of a multi-byte character are all above 127, never one of those.
    for (const char c : label)
        if (IsInvalidLabelChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

void CheckValidLabel(std::string_view label)
{
    // The length is passed along because a string_view need not end in a zero byte.
    if (!IsValidLabel(label))
        throw Exception(Format("Недопустимая метка вопроса: \"%.*s\".",
                               static_cast<int>(label.size()), label.data()));
}

const std::string& TQuestion::GetLabel(int index) const
{
    if (index < 0 || index >= GetLabelCount())
        throw Exception(Format("Bad question label index %d (count=%d).", index, GetLabelCount()));
    return labels_[static_cast<size_t>(index)];
}

void TQuestion::GetLabels(std::vector<std::string>& list) const
{
    list.insert(list.end(), labels_.begin(), labels_.end());
}

int TQuestion::IndexOfLabel(std::string_view text) const
{
    return IndexOfAnsiUpper(labels_, text);
}

void TQuestion::AddLabel(const std::string& text)
{
    CheckValidLabel(text);
    labels_.push_back(text);
    Changed();
}

void TQuestion::DeleteLabel(int index)
{
    // Raises before anything is erased, so a bad index leaves the list as it was.
    GetLabel(index);  // checks the index
    labels_.erase(labels_.begin() + index);
    Changed();
}

void TQuestion::RemoveLabel(std::string_view text)
{
    // The lookup ignores case, so with the labels "A", "a", "b" removing "a" deletes "A" at index
    // 0.
    const int index = IndexOfLabel(text);
    if (index >= 0)
        DeleteLabel(index);
}

void TQuestion::ClearLabels()
{
    if (labels_.empty())
        return;
    labels_.clear();
    Changed();
}

void TQuestion::SetLabels(const std::vector<std::string>& list)
{
    // The whole list is checked before the assignment, so one bad label leaves the old labels in
    // place. Loading comes through here as well, and a stored invalid label raises.
    for (const std::string& label : list)
        CheckValidLabel(label);
    // The order counts too: "a", "b" against "b", "a" is a change and notifies.
    if (list == labels_)
        return;
    labels_ = list;
    Changed();
}

std::unique_ptr<TLabelProvider> TQuestion::CreateLabelProvider() const
{
    return std::make_unique<TQuestionLabelProvider>(*this);
}
