#pragma once
// Modifiers of general use, each with its alterant: a fixed weight, an imposed evaluation
// model, and a script whose global variables are written into the question wherever
// "$(name)" stands.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/ScriptVars.h"

// ---- weight

class ToxmodSetWeight : public ToxModifier {
    OX_CLASS(ToxmodSetWeight, ToxModifier);

public:
    int32_t GetNewWeight() const { return newWeight_; }
    // 1..1000, else the question weight message; notifies on change.
    void SetNewWeight(int32_t value);

    // Records an alterant only when the question's weight differs.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    int32_t newWeight_ = 1;
};

class ToxaltSetWeight : public ToxAlterant {
    OX_CLASS(ToxaltSetWeight, ToxAlterant);

public:
    int32_t GetNewWeight() const { return newWeight_; }
    void SetNewWeight(int32_t value);

    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    int32_t newWeight_ = 1;
};

// ---- script

class ToxmodScript : public ToxModifier {
    OX_CLASS(ToxmodScript, ToxModifier);

public:
    // A new script is "begin", an empty line and "end.".
    ToxmodScript();

    void GetScript(std::vector<std::string>& lines) const;  // appends
    // Replaces the lines, drops the compiled script and notifies.
    void SetScript(const std::vector<std::string>& lines);
    const std::vector<std::string>& GetScriptLines() const { return script_; }

    // Runs the script (compiled on first use and kept) in the registered engine, replaces
    // "$(name)" by each variable's value and records the variables that occurred.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::shared_ptr<const ToxCompiledScript> GetCompiled(const ToxScriptVM& engine) const;
    void DropCompiled();

    std::vector<std::string> script_;
    // Built on first use and shared by the runs that hold it; not saved.
    mutable std::mutex compiledLock_;
    mutable std::shared_ptr<const ToxCompiledScript> compiled_;
};

// The values a script run gave, replayed without running anything.
class ToxaltVars : public ToxAlterant, private IOnNotify {
    OX_CLASS(ToxaltVars, ToxAlterant);

public:
    ToxaltVars();
    ~ToxaltVars() override;

    ToxVarList& GetVarList() { return *varList_; }
    const ToxVarList& GetVarList() const { return *varList_; }

    // Replaces "$(name)" by each variable's value text, in list order.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::unique_ptr<ToxVarList> varList_;
};

// The text a variable's value replaces: "$(name)".
std::string ScriptVarPattern(const std::string& name);

// Bytes the script's values may add to one question's texts, substituted or replayed; beyond
// them the question is refused, before its texts grow.
inline constexpr int64_t kMaxScriptSubstitutionBytes = 64 * 1024;

// ---- evaluation model

class ToxmodSetEvaluationModel : public ToxModifier, private IOnNotify {
    OX_CLASS(ToxmodSetEvaluationModel, ToxModifier);

public:
    // A lax model, for every kind.
    ToxmodSetEvaluationModel();
    ~ToxmodSetEvaluationModel() override;

    const TEvaluationModel& GetModel() const { return *model_; }
    // Takes ownership (never null), frees the previous model and notifies; the model already
    // held changes nothing.
    void SetModel(std::unique_ptr<TEvaluationModel> model);
    // Kind registry names; empty means every kind.
    const std::vector<std::string>& GetQuestionClassNames() const { return classNames_; }
    void SetQuestionClassNames(const std::vector<std::string>& names);  // notifies on change

    // Records an alterant only for a chosen kind that allows the model and holds another one.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::unique_ptr<TEvaluationModel> model_;
    std::vector<std::string> classNames_;
};

class ToxaltSetEvaluationModel : public ToxAlterant, private IOnNotify {
    OX_CLASS(ToxaltSetEvaluationModel, ToxAlterant);

public:
    ToxaltSetEvaluationModel() = default;
    ~ToxaltSetEvaluationModel() override;

    const TEvaluationModel* GetModel() const { return model_.get(); }
    void SetModel(std::unique_ptr<TEvaluationModel> model);  // null allowed; notifies

    // Gives the question a copy of the model. A stored alterant without a model, or with one
    // the question's kind does not allow, is refused.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::unique_ptr<TEvaluationModel> model_;
};
