#include "mod/oxelBase/tests/SectionTestKinds.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

const unsigned char kQuestionInfo[] =
    "[catQuestion]\nTitle=Вопрос разделов\nTypeLabel=РЗД\n"
    "DefaultEvaluationModelClass=evmDichotomic\nEvaluationModelClasses=evmDichotomic\n";
const unsigned char kEmptyInfo[] = "";
const unsigned char kModifierInfo[] = "[catModifier]\nTitle=Отметка\nPriority=100\n";

const TResourceEntry kEntries[] = {
    {kClassInfoResource, "SectionTestState", kEmptyInfo, sizeof kEmptyInfo - 1},
    {kClassInfoResource, "SectionTestQuestion", kQuestionInfo, sizeof kQuestionInfo - 1},
    {kClassInfoResource, "SectionOtherQuestion", kEmptyInfo, sizeof kEmptyInfo - 1},
    {kClassInfoResource, "oxaltSectionMark", kEmptyInfo, sizeof kEmptyInfo - 1},
    {kClassInfoResource, "oxmodSectionMark", kModifierInfo, sizeof kModifierInfo - 1},
};

const TModuleResources kResources{"SectionTestKinds", kEntries, std::size(kEntries)};

const TClassRegistrar<TSectionTestState> registerState{kResources};
const TClassRegistrar<TSectionTestQuestion> registerQuestion{kResources};
const TClassRegistrar<TSectionOtherQuestion> registerOtherQuestion{kResources};
const TClassRegistrar<ToxaltSectionMark> registerAlterant{kResources};
const TClassRegistrar<ToxmodSectionMark> registerModifier{kResources};

}  // namespace

std::unique_ptr<TQuestion> ToxaltSectionMark::Apply(std::unique_ptr<TQuestion> question) const
{
    question->AddLabel(Mark);
    return question;
}

void ToxaltSectionMark::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteString(Mark, "Mark");
}

void ToxaltSectionMark::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Mark = reader.ReadString();
}

std::unique_ptr<TQuestion> ToxmodSectionMark::Apply(std::unique_ptr<TQuestion> question,
                                                    ToxAlterantList& alterants) const
{
    auto alterant = std::make_unique<ToxaltSectionMark>();
    alterant->Mark = Mark;
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodSectionMark::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    writer.WriteFormat(1);
    writer.WriteString(Mark, "Mark");
}

void ToxmodSectionMark::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Mark = reader.ReadString();
}

namespace sectiontest {

std::unique_ptr<TSectionTestQuestion> MakeQuestion(const std::string& name)
{
    auto q = std::make_unique<TSectionTestQuestion>();
    q->GetQuestion().SetText(name);
    q->AddLabel(name);
    return q;
}

std::vector<std::string> NamesOf(const std::vector<TQuestion*>& list)
{
    std::vector<std::string> names;
    for (const TQuestion* q : list)
        names.push_back(q->GetText());
    return names;
}

std::vector<std::string> FlatNames(const ToxSection& section)
{
    std::vector<std::string> names;
    for (int i = 0; i < section.GetFlatQuestionCount(); ++i)
        names.push_back(section.GetFlatQuestions(i).GetText());
    return names;
}

}  // namespace sectiontest
