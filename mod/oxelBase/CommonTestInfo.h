#pragma once
// The light summary of a test's tree that the server sends to monitoring clients: sections
// in pre-order and questions in flat order, without content, so a question's position in the
// list is its flat index.

#include <cstdint>
#include <string>
#include <vector>

class TStream;
class TInputStream;

struct TCommonSectionInfo {
    std::string Name;
    int32_t ParentIndex = -1;  // into the section list; -1 for the root
};

struct TCommonQuestionInfo {
    int32_t SectionIndex = 0;  // into the section list
    std::string ClassName;     // the kind's registry name
    std::string TypeLabel;     // the kind's registry value TypeLabel
    int64_t Tag = 0;
};

class TCommonTestInfo {
public:
    int GetSectionCount() const { return static_cast<int>(sections_.size()); }
    const TCommonSectionInfo& GetSections(int index) const;
    // The friendly names from the section up to the root, " - " between. Built on each call
    // from the parent chain: kept for every section, the names of a deep chain would take
    // memory of the square of its depth.
    std::string GetFullName(int sectionIndex) const;
    int GetQuestionCount() const { return static_cast<int>(questions_.size()); }
    const TCommonQuestionInfo& GetQuestions(int index) const;

    // Building: a section's parent comes before it, a question's section before the question.
    int32_t AddSection(const std::string& name, int32_t parentIndex);
    void AddQuestion(int32_t sectionIndex, const std::string& className,
                     const std::string& typeLabel, int64_t tag);
    void Clear();

    void SaveToStream(TStream& stream) const;
    // Clears both lists and reads them. Version words other than those written, and indices
    // that point nowhere, are refused.
    void LoadFromStream(TInputStream& input);

private:
    std::vector<TCommonSectionInfo> sections_;
    std::vector<TCommonQuestionInfo> questions_;
};
