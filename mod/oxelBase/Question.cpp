/*
 * Builds a question's state and evaluation model on first use, saves and loads the question as a
 * bag, and makes the randomised copies. The state, the modifiers and the model each have the
 * question as an observer, so an edit inside one of them arrives at OnNotify and leaves as
 * Changed. Code that needs the state or the model runs EnsureParts first, because their classes
 * come from the kind's overrides and registry values. Loading goes through the ordinary setters,
 * so stored values meet the same checks as edited ones.
 */
#include "mod/oxelBase/Question.h"

#include <typeinfo>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

// 2: modifiers; 3: evaluation model; 4: code; 5: disabled flag; 6: the nested bag after the
// weight is gone; 7: labels.
constexpr uint16_t kQuestionFormat = 7;

constexpr char kQuestionCategory[] = "catQuestion";

[[noreturn]] void RaiseBadPoints()
{
    throw Exception(
        Format("Вес вопроса должен быть в пределах от 1 до %d.", TQuestion::kMaxPoints));
}

}  // namespace

TQuestion::TQuestion() : modifiers_(std::make_unique<ToxModifierList>())
{
    // One registration is enough: the list object is never replaced, loading and clearing only
    // change its contents.
    modifiers_->AddObserver(*this);
}

TQuestion::~TQuestion() = default;

void TQuestion::OnNotify(TObject& /*root*/)
{
    Changed();
}

// Const, and writing to mutable members, because the const getters and saving may be the first to
// need the parts. It does not call Changed, so merely looking at a question does not mark it
// changed. With withModel false the parts still count as made, so no later call adds the default
// model and the caller has to set one.
void TQuestion::EnsureParts(bool withModel) const
{
    if (partsMade_)
        return;
    auto* self = const_cast<TQuestion*>(this);
    const TMetaClass& stateClass = GetStateClass();
    OX_ASSERT(stateClass.InheritsFrom(TQuestionState::StaticClass()) && stateClass.CanCreate());
    std::unique_ptr<TObject> obj = stateClass.CreateInstance();
    std::unique_ptr<TQuestionState> state(dynamic_cast<TQuestionState*>(obj.get()));
    OX_ASSERT(state != nullptr);
    // Two pointers own the object up to here. The release waits until the cast is checked, because
    // after a failed cast state is null and obj is still the owner.
    obj.release();
    std::unique_ptr<TEvaluationModel> model = withModel ? CreateDefaultEvaluationModel() : nullptr;
    state->AddObserver(*self);
    if (model)
        model->AddObserver(*self);
    // The members are set last, so an exception while a part is being created leaves partsMade_
    // false and the next call starts again.
    state_ = std::move(state);
    evaluationModel_ = std::move(model);
    partsMade_ = true;
}

std::unique_ptr<TEvaluationModel> TQuestion::CreateDefaultEvaluationModel() const
{
    const std::string name = GetKindValue(ClassType(), "DefaultEvaluationModelClass");
    if (name.empty())
        return nullptr;
    return TEvaluationModel::CreateInstanceOf(name);
}

// ---- bag

void TQuestion::SaveDataInternal(TBagWriter& writer) const
{
    EnsureParts();
    writer.WriteFormat(kQuestionFormat);
    writer.WriteInteger(points_, "Points");
    writer.WriteStorable(*state_, "State");
    writer.WriteStorable(*modifiers_, "Modifiers");
    // The flag tells the reader whether a model follows, so a question without one comes back
    // without one instead of with the default.
    writer.WriteBoolean(evaluationModel_ != nullptr, "evmPresent");
    if (evaluationModel_)
        writer.WriteStorable(*evaluationModel_, "EvaluationModel");
    writer.WriteInt64(tag_, "Tag");
    writer.WriteBoolean(disabled_, "Disabled");
    writer.WriteStrings(labels_, "Labels");
}

// Reads in exactly the order SaveDataInternal writes, and gives fields that an older format lacks
// their defaults. A format 3 bag, for example, has one object skipped after the weight, then
// yields state, modifiers and model, and ends with code 0, enabled and no labels.
void TQuestion::LoadDataInternal(TBagReader& reader)
{
    // Every format ends up setting the model below.
    EnsureParts(false);
    const uint16_t version = reader.ReadFormat();
    CheckFormat(version <= kQuestionFormat);
    SetPoints(reader.ReadInteger());
    // The object that older formats keep here must be stepped over, or the state would be read
    // from the wrong place.
    if (version <= 5)
        reader.SkipObject();
    ReplaceState(TQuestionState::CreateFromBag(reader, GetStateClass()));
    if (version >= 2)
        reader.ReadStorable(*modifiers_);
    else
        modifiers_->Clear();
    if (version >= 3)
        SetEvaluationModel(reader.ReadBoolean() ? reader.ReadPolymorphic<TEvaluationModel>()
                                                : nullptr);
    else
        SetEvaluationModel(CreateDefaultEvaluationModel());
    SetTag(version >= 4 ? reader.ReadInt64() : 0);
    SetDisabled(version >= 5 ? reader.ReadBoolean() : false);
    if (version >= 7) {
        std::vector<std::string> labels;
        reader.ReadStrings(labels);
        SetLabels(labels);
    } else {
        ClearLabels();
    }
}

// ---- section

ToxSection* TQuestion::GetSection() const
{
    return section_ ? section_->AsSection() : nullptr;
}

ToxSection* TQuestion::GetRootSection() const
{
    // Climbs until a section has no parent: for a question in B, where B lies in A and A has no
    // parent, the result is A.
    IQuestionSection* root = section_;
    if (!root)
        return nullptr;
    while (IQuestionSection* parent = root->GetParentSection())
        root = parent;
    return root->AsSection();
}

// ---- weight, code, flag

void TQuestion::SetPoints(int32_t value)
{
    if (value < 1 || value > kMaxPoints)
        RaiseBadPoints();
    if (value == points_)
        return;
    points_ = value;
    Changed();
}

int32_t TQuestion::StrToPoints(std::string_view text)
{
    int32_t value = 0;
    // Text that is no number and a number out of range end in the same message: "1000" is
    // accepted, "0" and "1001" raise.
    if (!TryStrToInt(text, value) || value < 1 || value > kMaxPoints)
        RaiseBadPoints();
    return value;
}

void TQuestion::SetTag(int64_t value)
{
    if (value == tag_)
        return;
    tag_ = value;
    Changed();
}

void TQuestion::SetDisabled(bool value)
{
    if (value == disabled_)
        return;
    disabled_ = value;
    Changed();
}

// ---- right answer and model

const TQuestionState& TQuestion::GetState() const
{
    EnsureParts();
    return *state_;
}

TQuestionState& TQuestion::GetState()
{
    EnsureParts();
    return *state_;
}

void TQuestion::ReplaceState(std::unique_ptr<TQuestionState> state)
{
    OX_ASSERT(state != nullptr);
    // Guarantees that there is an old state to detach from on the next line.
    EnsureParts();
    state_->RemoveObserver(*this);
    state_ = std::move(state);
    state_->AddObserver(*this);
    Changed();
}

TEvaluationModel* TQuestion::GetEvaluationModel() const
{
    EnsureParts();
    return evaluationModel_.get();
}

void TQuestion::SetEvaluationModel(std::unique_ptr<TEvaluationModel> model)
{
    EnsureParts();
    // Here the argument and the member own the same object, so without the release it would be
    // deleted on return. Null given to a question without a model also ends here, with no
    // notification.
    if (model.get() == evaluationModel_.get()) {
        (void)model.release();  // already ours
        return;
    }
    if (evaluationModel_)
        evaluationModel_->RemoveObserver(*this);
    evaluationModel_ = std::move(model);
    if (evaluationModel_)
        evaluationModel_->AddObserver(*this);
    Changed();
}

TEvaluationRule TQuestion::GetEvaluationRule() const
{
    const TEvaluationModel* model = GetEvaluationModel();
    const std::string kind = NiceClassName(ClassType());
    if (!model)
        throw Exception(Format("%s.Evaluate: The question has no evaluation model.", kind.c_str()));
    if (model->InheritsFrom(TevmDichotomic::StaticClass()))
        return TEvaluationRule::Dichotomic;
    if (model->InheritsFrom(TevmLax::StaticClass()))
        return TEvaluationRule::Lax;
    throw Exception(Format("%s.Evaluate: Unsupported evaluation model \"%s\".", kind.c_str(),
                           NiceClassName(model->ClassType()).c_str()));
}

// ---- copies, spawning, text

void TQuestion::Assign(const TQuestion& source)
{
    // Compares the dynamic classes, so even a kind derived from this one is refused.
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<TQuestion> TQuestion::Clone() const
{
    return CloneStorable(*this);
}

std::unique_ptr<TQuestion> TQuestion::CreateSpawned(ToxAlterantList& alterants) const
{
    return SpawnCopy(Clone(), alterants);
}

// The modifiers and the section chain are taken from this question, not from the copy, which
// belongs to no section. For a question in B inside A the order is the kind's Spawn, the
// question's modifiers, those of B, then those of A, each step working on the result of the one
// before.
std::unique_ptr<TQuestion> TQuestion::SpawnCopy(std::unique_ptr<TQuestion> copy,
                                                ToxAlterantList& alterants) const
{
    OX_ASSERT(copy != nullptr && copy.get() != this);
    // Keeps the object reachable for the call while its ownership moves into the argument. Spawn
    // may return another object, so the reference must not be used after the call.
    TQuestion& kind = *copy;
    copy = kind.Spawn(std::move(copy), alterants);
    copy = modifiers_->Apply(std::move(copy), alterants);
    for (const IQuestionSection* s = section_; s; s = s->GetParentSection())
        copy = s->GetSectionModifiers().Apply(std::move(copy), alterants);
    return copy;
}

int32_t TQuestion::ReplaceText(std::string_view oldText, std::string_view newText)
{
    TModifyBlock block(*this);
    return ReplaceTextInternal(oldText, newText);
}

void TQuestion::CheckState(const TQuestionState& state) const
{
    if (!IsStateCompatible(state))
        throw EIncompatibleQuestionState();
}

// ---- kinds

std::unique_ptr<TQuestion> TQuestion::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<TQuestion>(name);
}

std::unique_ptr<TQuestion> TQuestion::CreateFromStream(TStream& stream, int32_t size)
{
    return ReadNewObjectFromStream<TQuestion>(stream, size);
}

// An unregistered kind and a kind without the question category both give an empty string, which
// callers treat as no value.
std::string TQuestion::GetKindValue(const TMetaClass& kind, std::string_view name)
{
    const TClassDescriptor* descriptor = ClassRegistry().GetClass(NiceClassName(kind));
    if (!descriptor)
        return {};
    const TCategoryDescriptor* category = descriptor->LookupCategory(kQuestionCategory);
    return category ? category->ValueOf(name) : std::string();
}

std::string TQuestion::GetEditorFormClassName(const TMetaClass& kind)
{
    return GetKindValue(kind, "EditorClass");
}

std::string TQuestion::GetViewerFormClassName(const TMetaClass& kind)
{
    return GetKindValue(kind, "ViewerClass");
}

bool TQuestion::SupportsEvaluationModel(const TMetaClass& kind, std::string_view modelName)
{
    std::vector<std::string> names;
    SplitStr(GetKindValue(kind, "EvaluationModelClasses"), U',', names);
    // Entries are trimmed and compared without case, so "TevmDichotomic, TevmLax" supports
    // "tevmlax". The test for an empty name keeps it from matching an empty entry, such as one
    // left by a trailing comma.
    for (const std::string& name : names)
        if (!modelName.empty() && AnsiSameText(TrimSpaces(name), modelName))
            return true;
    return false;
}

// ---- virtual operations

std::string TQuestion::GetText() const
{
    return {};
}

int32_t TQuestion::ReplaceTextInternal(std::string_view /*oldText*/, std::string_view /*newText*/)
{
    return 0;
}

const TMetaClass& TQuestion::GetStateClass() const
{
    return TQuestionState::StaticClass();
}

std::unique_ptr<TQuestion> TQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                            ToxAlterantList& /*alterants*/)
{
    return question;
}

float TQuestion::Evaluate(const TQuestionState& /*state*/) const
{
    return 0.0f;
}

void TQuestion::Clear()
{
    TModifyBlock block(*this);
    modifiers_->Clear();
    // Makes the parts first if they do not exist yet, so the default model cannot reappear on a
    // later access. The state and the weight are left alone at this level.
    SetEvaluationModel(nullptr);
    SetTag(0);
    SetDisabled(false);
    ClearLabels();
    // A virtual call, so a kind's override runs here too.
    ClearSourceData();
    Changed();
}

void TQuestion::Initialize() {}

void TQuestion::ClearSourceData()
{
    modifiers_->ClearSourceData();
}
