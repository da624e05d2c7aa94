/*
 * Supplies the question, modifier and alterant classes used by the section tests, with their class
 * information and registration. Applying the modifier creates an alterant with the same Mark,
 * which adds that mark to the question as a label. Both save their base part first and then their
 * own format and Mark, and loading follows the same order. The helpers identify questions by their
 * text.
 */
#include "mod/oxelBase/tests/SectionTestKinds.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

const unsigned char kSectionQuestionInfo[] =
    "[catQuestion]\nTitle=Вопрос разделов\nTypeLabel=РЗД\n"
    "DefaultEvaluationModelClass=evmDichotomic\nEvaluationModelClasses=evmDichotomic\n";
const unsigned char kSectionEmptyInfo[] = "";
const unsigned char kSectionModifierInfo[] = "[catModifier]\nTitle=Отметка\nPriority=100\n";

// The entry names are the class names without the leading T. One is taken off each size because
// sizeof also counts the literal's closing zero.
const TResourceEntry kSectionEntries[] = {
    {kClassInfoResource, "SectionTestState", kSectionEmptyInfo, sizeof kSectionEmptyInfo - 1},
    {kClassInfoResource, "SectionTestQuestion", kSectionQuestionInfo,
     sizeof kSectionQuestionInfo - 1},
    {kClassInfoResource, "SectionOtherQuestion", kSectionEmptyInfo, sizeof kSectionEmptyInfo - 1},
    {kClassInfoResource, "oxaltSectionMark", kSectionEmptyInfo, sizeof kSectionEmptyInfo - 1},
    {kClassInfoResource, "oxmodSectionMark", kSectionModifierInfo, sizeof kSectionModifierInfo - 1},
};

const TModuleResources kSectionResources{"SectionTestKinds", kSectionEntries,
                                         std::size(kSectionEntries)};

// Objects in one source file are initialized from top to bottom, so the registrars must stay below
// the resources they are given.
const TClassRegistrar<TSectionTestState> registerState{kSectionResources};
const TClassRegistrar<TSectionTestQuestion> registerQuestion{kSectionResources};
const TClassRegistrar<TSectionOtherQuestion> registerOtherQuestion{kSectionResources};
const TClassRegistrar<ToxaltSectionMark> registerAlterant{kSectionResources};
const TClassRegistrar<ToxmodSectionMark> registerModifier{kSectionResources};

}  // namespace

// Changes the question in place and hands the same object back to the caller.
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
    // Checked before Mark is read, since a newer format may lay out its fields differently.
    CheckFormat(reader.ReadFormat() <= 1);
    Mark = reader.ReadString();
}

std::unique_ptr<TQuestion> ToxmodSectionMark::Apply(std::unique_ptr<TQuestion> question,
                                                    ToxAlterantList& alterants) const
{
    auto alterant = std::make_unique<ToxaltSectionMark>();
    alterant->Mark = Mark;
    // The alterant goes into the list first and is applied through the reference Add returns, so
    // the list holds the very object that changed the question.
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
    // The name serves as both text and label, so tests can find it either way.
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
