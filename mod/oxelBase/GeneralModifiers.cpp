/*
 * Implements three modifiers that change a question, each paired with an alterant that can make
 * the same change again later. A modifier's Apply first decides whether there is anything to do,
 * then puts an alterant with the values used into the caller's list and hands the question back.
 * The weight and model modifiers let that alterant make the change; the script modifier replaces
 * the text itself and records the values. Load methods read in the order the save methods write:
 * base class data, a format number, then the fields.
 */
#include "mod/oxelBase/GeneralModifiers.h"

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

OX_REGISTER_CLASS(ToxmodSetWeight);
OX_REGISTER_CLASS(ToxaltSetWeight);
OX_REGISTER_CLASS(ToxmodScript);
OX_REGISTER_CLASS(ToxaltVars);
OX_REGISTER_CLASS(ToxmodSetEvaluationModel);
OX_REGISTER_CLASS(ToxaltSetEvaluationModel);

namespace {

// Each class has its own format number, so one layout can change without touching the others;
// loading checks that the stored number is not above the constant.
constexpr uint16_t kSetWeightFormat = 1;
constexpr uint16_t kAltSetWeightFormat = 1;
// 2: the flag after the script is gone.
constexpr uint16_t kScriptFormat = 2;
constexpr uint16_t kVarsFormat = 1;
constexpr uint16_t kSetEvaluationModelFormat = 1;
constexpr uint16_t kAltSetEvaluationModelFormat = 1;

// Both weight classes call this before storing a value, on loading too, so a weight out of range
// throws and the old one stays.
void CheckWeight(int32_t value)
{
    if (value < 1 || value > TQuestion::kMaxPoints)
        throw Exception(
            Format("Вес вопроса должен быть в пределах от 1 до %d.", TQuestion::kMaxPoints));
}

// A script value goes in wherever its name stands, in every text of the question: a long value
// standing often would multiply. What one question gains is bounded, and each replacement is
// measured before it is made, so the texts never grow past the bound.
class TVarSubstitution {
public:
    explicit TVarSubstitution(TQuestion& question) : question_(question) {}

    // Replaces "$(name)" by the value text; the number of replacements.
    int32_t Substitute(const ToxVar& var)
    {
        const std::string pattern = ScriptVarPattern(var.GetName());
        const std::string value = var.GetValueText();
        // A value no longer than the pattern cannot lengthen the texts, so it skips the measuring
        // and goes straight to the replacement.
        if (value.size() > pattern.size()) {
            // Replacing the name by itself changes nothing and counts where it stands.
            const int32_t count = question_.ReplaceText(pattern, pattern);
            if (count == 0)
                return 0;
            // For the name x the pattern takes 4 bytes, so a 10-byte value standing 3 times adds 3
            // * 6 = 18. The product is taken in 64 bits to keep a large count from overflowing.
            added_ +=
                static_cast<int64_t>(count) * static_cast<int64_t>(value.size() - pattern.size());
            // The sum runs over the variables handled so far, and shorter values are not credited
            // against it. A gain of exactly 65536 bytes still passes.
            if (added_ > kMaxScriptSubstitutionBytes)
                throw Exception(Format(
                    "Вопрос %s: значения переменных сценария удлиняют его тексты "
                    "более чем на %d Кбайт (переменная \"%s\").",
                    FormatQuestionCode(question_.GetTag(), 0).c_str(),
                    static_cast<int>(kMaxScriptSubstitutionBytes / 1024), var.GetName().c_str()));
        }
        return question_.ReplaceText(pattern, value);
    }

private:
    TQuestion& question_;
    // Lives as long as this object; each Apply makes a new one, so the bound starts afresh for
    // each question.
    int64_t added_ = 0;
};

}  // namespace

std::string ScriptVarPattern(const std::string& name)
{
    return "$(" + name + ")";
}

// ---- ToxmodSetWeight

void ToxmodSetWeight::SetNewWeight(int32_t value)
{
    CheckWeight(value);
    if (value == newWeight_)
        return;
    newWeight_ = value;
    Changed();
}

std::unique_ptr<TQuestion> ToxmodSetWeight::Apply(std::unique_ptr<TQuestion> question,
                                                  ToxAlterantList& alterants) const
{
    if (question->GetPoints() == newWeight_)
        return question;
    // The change is made by the recorded alterant itself, so applying now and replaying later run
    // the same code.
    auto alterant = std::make_unique<ToxaltSetWeight>();
    alterant->SetNewWeight(newWeight_);
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodSetWeight::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    writer.WriteFormat(kSetWeightFormat);
    writer.WriteInteger(newWeight_, "NewWeight");
}

void ToxmodSetWeight::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kSetWeightFormat);
    SetNewWeight(reader.ReadInteger());
}

// ---- ToxaltSetWeight

void ToxaltSetWeight::SetNewWeight(int32_t value)
{
    CheckWeight(value);
    if (value == newWeight_)
        return;
    newWeight_ = value;
    Changed();
}

std::unique_ptr<TQuestion> ToxaltSetWeight::Apply(std::unique_ptr<TQuestion> question) const
{
    // No comparison with the present weight here: that decision was taken by the modifier when it
    // recorded the alterant.
    question->SetPoints(newWeight_);
    return question;
}

void ToxaltSetWeight::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(kAltSetWeightFormat);
    writer.WriteInteger(newWeight_, "NewWeight");
}

void ToxaltSetWeight::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kAltSetWeightFormat);
    SetNewWeight(reader.ReadInteger());
}

// ---- ToxmodScript

ToxmodScript::ToxmodScript() : script_{"begin", "", "end."} {}

void ToxmodScript::GetScript(std::vector<std::string>& lines) const
{
    lines.insert(lines.end(), script_.begin(), script_.end());
}

void ToxmodScript::SetScript(const std::vector<std::string>& lines)
{
    script_ = lines;
    // Without this the next run would execute the old lines, because GetCompiled compiles only
    // when nothing is kept.
    DropCompiled();
    Changed();
}

void ToxmodScript::DropCompiled()
{
    std::lock_guard guard(compiledLock_);
    compiled_.reset();
}

std::shared_ptr<const ToxCompiledScript> ToxmodScript::GetCompiled(const ToxScriptVM& engine) const
{
    // Compiling happens under the lock, so runs that start together wait and share one result. The
    // returned pointer keeps the script alive for its run even if DropCompiled clears the member
    // meanwhile. When Compile throws, the member stays empty and the next call tries again.
    std::lock_guard guard(compiledLock_);
    if (!compiled_)
        compiled_ = engine.Compile(script_);
    return compiled_;
}

std::unique_ptr<TQuestion> ToxmodScript::Apply(std::unique_ptr<TQuestion> question,
                                               ToxAlterantList& alterants) const
{
    // The engine is made anew for each run, while the compiled script is shared between runs.
    const std::unique_ptr<ToxScriptVM> engine = ToxScriptVM::CreateEngine(kPascalScriptVMName);
    const std::shared_ptr<const ToxCompiledScript> compiled = GetCompiled(*engine);
    ToxVarList vars;
    engine->Execute(*compiled, vars);

    // The replacements are made here; the alterant only records the values that were used.
    auto alterant = std::make_unique<ToxaltVars>();
    TVarSubstitution substitution(*question);
    // Order matters: a value that contains the pattern of a later variable is itself expanded when
    // that variable's turn comes.
    for (int i = 0; i < vars.GetVarCount(); ++i) {
        const ToxVar& var = vars.GetVars(i);
        if (substitution.Substitute(var) > 0)
            alterant->GetVarList().Add(var.Clone());
    }
    // A script whose variables occur nowhere in the question leaves no alterant behind.
    if (alterant->GetVarList().GetVarCount() > 0)
        alterants.Add(std::move(alterant));
    return question;
}

void ToxmodScript::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    writer.WriteFormat(kScriptFormat);
    writer.WriteStrings(script_, "Script");
}

void ToxmodScript::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    const uint16_t version = reader.ReadFormat();
    CheckFormat(version <= kScriptFormat);
    // Reading into a local keeps script_ as it was if the reader throws.
    std::vector<std::string> lines;
    reader.ReadStrings(lines);
    // Format 1 has a boolean after the lines. Its value is not used, but it must be read to keep
    // the reader in step.
    if (version < 2)
        reader.ReadBoolean();
    script_ = std::move(lines);
    DropCompiled();
}

// ---- ToxaltVars

ToxaltVars::ToxaltVars() : varList_(std::make_unique<ToxVarList>())
{
    varList_->AddObserver(*this);
}

ToxaltVars::~ToxaltVars()
{
    // The list still exists here, since members are destroyed after the destructor body.
    varList_->RemoveObserver(*this);
}

void ToxaltVars::OnNotify(TObject& /*root*/)
{
    Changed();
}

std::unique_ptr<TQuestion> ToxaltVars::Apply(std::unique_ptr<TQuestion> question) const
{
    // The value text goes in as it is, also into answer patterns and regular expressions:
    // nothing is escaped. Stored values are bounded as the script's were.
    TVarSubstitution substitution(*question);
    // The counts are ignored: a variable whose pattern does not occur in this question simply
    // changes nothing.
    for (int i = 0; i < varList_->GetVarCount(); ++i)
        substitution.Substitute(varList_->GetVars(i));
    return question;
}

void ToxaltVars::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(kVarsFormat);
    writer.WriteStorable(*varList_, "VarList");
}

void ToxaltVars::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kVarsFormat);
    // Reads into the existing list, so the observer attached in the constructor stays in place.
    reader.ReadStorable(*varList_);
}

// ---- ToxmodSetEvaluationModel

ToxmodSetEvaluationModel::ToxmodSetEvaluationModel() : model_(std::make_unique<TevmLax>())
{
    model_->AddObserver(*this);
}

ToxmodSetEvaluationModel::~ToxmodSetEvaluationModel()
{
    model_->RemoveObserver(*this);
}

void ToxmodSetEvaluationModel::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxmodSetEvaluationModel::SetModel(std::unique_ptr<TEvaluationModel> model)
{
    OX_ASSERT(model != nullptr);
    // Two owners of one object would delete it twice, so the argument gives it up and model_ keeps
    // it.
    if (model.get() == model_.get()) {
        (void)model.release();  // already ours
        return;
    }
    // Detach before the assignment, which destroys the old model.
    model_->RemoveObserver(*this);
    model_ = std::move(model);
    model_->AddObserver(*this);
    Changed();
}

void ToxmodSetEvaluationModel::SetQuestionClassNames(const std::vector<std::string>& names)
{
    if (names == classNames_)
        return;
    classNames_ = names;
    Changed();
}

std::unique_ptr<TQuestion> ToxmodSetEvaluationModel::Apply(std::unique_ptr<TQuestion> question,
                                                           ToxAlterantList& alterants) const
{
    // Three cases return the question untouched: its kind is not listed, its kind does not allow
    // the model, or it already holds the same model. The second must be caught here, because the
    // alterant's Apply throws on it.
    if (!classNames_.empty() &&
        IndexOfAnsiUpper(classNames_, NiceClassName(question->ClassType())) < 0)
        return question;
    if (!question->SupportsEvaluationModel(NiceClassName(model_->ClassType())))
        return question;
    const TEvaluationModel* current = question->GetEvaluationModel();
    if (current && SameStorableObjects(*current, *model_))
        return question;
    auto alterant = std::make_unique<ToxaltSetEvaluationModel>();
    // The alterant gets its own copy, so later edits of this modifier's model do not alter what
    // was recorded.
    alterant->SetModel(model_->Clone());
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodSetEvaluationModel::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    writer.WriteFormat(kSetEvaluationModelFormat);
    writer.WriteStorable(*model_, "Model");
    writer.WriteStrings(classNames_, "QuestionClassNames");
}

void ToxmodSetEvaluationModel::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kSetEvaluationModelFormat);
    // Going through the setter moves the observer from the default lax model to the loaded one.
    SetModel(reader.ReadPolymorphic<TEvaluationModel>());
    std::vector<std::string> names;
    reader.ReadStrings(names);
    SetQuestionClassNames(names);
}

// ---- ToxaltSetEvaluationModel

ToxaltSetEvaluationModel::~ToxaltSetEvaluationModel()
{
    if (model_)
        model_->RemoveObserver(*this);
}

void ToxaltSetEvaluationModel::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxaltSetEvaluationModel::SetModel(std::unique_ptr<TEvaluationModel> model)
{
    // The null test keeps two null pointers from counting as the same model: setting null on an
    // empty alterant runs on and still notifies.
    if (model && model.get() == model_.get()) {
        (void)model.release();
        return;
    }
    if (model_)
        model_->RemoveObserver(*this);
    model_ = std::move(model);
    if (model_)
        model_->AddObserver(*this);
    Changed();
}

std::unique_ptr<TQuestion>
ToxaltSetEvaluationModel::Apply(std::unique_ptr<TQuestion> question) const
{
    // Stored alterants come from outside: refuse one that does not fit instead of asserting.
    if (!model_)
        throw Exception("oxaltSetEvaluationModel: No evaluation model.");
    const std::string modelName = NiceClassName(model_->ClassType());
    if (!question->SupportsEvaluationModel(modelName))
        throw Exception(Format("oxaltSetEvaluationModel: Evaluation model \"%s\" is not allowed "
                               "for question class \"%s\".",
                               modelName.c_str(), NiceClassName(question->ClassType()).c_str()));
    // A copy again: the alterant keeps its model and can be applied to further questions.
    question->SetEvaluationModel(model_->Clone());
    return question;
}

void ToxaltSetEvaluationModel::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(kAltSetEvaluationModelFormat);
    // Tells the loader whether a model follows; when false, loading sets a null model, which Apply
    // later refuses.
    writer.WriteBoolean(model_ != nullptr, "evmPresent");
    if (model_)
        writer.WriteStorable(*model_, "EvaluationModel");
}

void ToxaltSetEvaluationModel::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kAltSetEvaluationModelFormat);
    SetModel(reader.ReadBoolean() ? reader.ReadPolymorphic<TEvaluationModel>() : nullptr);
}
