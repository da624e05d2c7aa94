#pragma once
// Modifiers change the per-respondent copy of a question while it is spawned; every change is
// written down as an alterant holding exactly what was changed, random choices included, so
// that replaying the alterants on a fresh copy of the same source rebuilds the same question
// without drawing anything.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/ObservedList.h"
#include "mod/oxelBase/StorableModel.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

class TQuestion;
class ToxAlterantList;

// Both Apply operations take the question and return it: an application may replace the
// question by another object, and the caller goes on with the one returned. A failing Apply
// frees the question it was given (and any replacement); a caller that must keep its question
// through a failure applies to a clone.

class ToxModifier : public TStorableModel {
    OX_CLASS(ToxModifier, TVersionedObjectEx);

public:
    ToxModifier() = default;

    // Changes the spawned question; each change is appended to alterants as an alterant that
    // has been applied already. A modifier that finds nothing to change records nothing.
    [[nodiscard]] virtual std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                                           ToxAlterantList& alterants) const;
    // Drops the clipboard source data of pictures the modifier holds.
    virtual void ClearSourceData();

    std::unique_ptr<ToxModifier> Clone() const;
    // The registry's Title of the class, or "<неизвестный модификатор> (<name>)" for a class
    // that is not registered.
    std::string GetTitle() const;
    // The registry's EditorClass of the class (empty when it has no editor).
    std::string GetFormClassName() const;
    static std::string GetFormClassName(const TMetaClass& cls);

    // A new instance of the class registered under name, refused unless it is a modifier.
    static std::unique_ptr<ToxModifier> CreateInstanceOf(std::string_view name);

protected:
    // Each level lets its parent write first, then writes its format element and fields.
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

class ToxAlterant : public TStorableModel {
    OX_CLASS(ToxAlterant, TVersionedObjectEx);

public:
    ToxAlterant() = default;

    // Re-does the recorded change; the same question gives the same result every time, and
    // nothing is drawn at random. Data that does not fit the question raises.
    [[nodiscard]] virtual std::unique_ptr<TQuestion>
    Apply(std::unique_ptr<TQuestion> question) const;

    std::unique_ptr<ToxAlterant> Clone() const;

    static std::unique_ptr<ToxAlterant> CreateInstanceOf(std::string_view name);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

inline constexpr TObservedListNames kModifierListNames{1, "ModifierCount", "Modifiers", "modifier"};
inline constexpr TObservedListNames kAlterantListNames{1, "AlterantCount", "Alterants", "alterant"};

// The modifiers of a question, a section or a profile, applied in list order.
class ToxModifierList : public TObservedList<ToxModifier, kModifierListNames> {
    OX_CLASS(ToxModifierList, TVersionedObjectEx);

public:
    ToxModifierList() = default;

    // Applies every modifier in list order.
    [[nodiscard]] std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                                   ToxAlterantList& alterants) const;
    void Assign(const ToxModifierList& source);
    std::unique_ptr<ToxModifierList> Clone() const;
    int GetModifierCount() const { return Count(); }
    ToxModifier& GetModifiers(int index) { return Items(index); }
    const ToxModifier& GetModifiers(int index) const { return Items(index); }
    void ClearSourceData();
};

// What the modifiers of one spawned question changed, in the order they changed it.
class ToxAlterantList : public TObservedList<ToxAlterant, kAlterantListNames> {
    OX_CLASS(ToxAlterantList, TVersionedObjectEx);

public:
    ToxAlterantList() = default;

    // Applies every alterant in list order.
    [[nodiscard]] std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const;
    void Assign(const ToxAlterantList& source);
    std::unique_ptr<ToxAlterantList> Clone() const;
    int GetAlterantCount() const { return Count(); }
    ToxAlterant& GetAlterants(int index) { return Items(index); }
    const ToxAlterant& GetAlterants(int index) const { return Items(index); }
};
