// The verifiers every question answers to (weight, kind, modifier, code, disabled flag,
// labels, AND/OR trees) and those of the question text shared by the paper-based kinds.

#include <algorithm>

#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Utf8.h"

namespace {

// Verifiers that look at the question alone append no markers.
template <class P>
class TPlainVerifier : public TQuestionPredicateVerifier {
public:
    // Derived classes supply only Holds and get the predicate already converted to P. The markers
    // list is left as it came, even when the result is true.
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& /*markers*/) const final
    {
        return Holds(question, VerifiedAs<P>(predicate));
    }

protected:
    virtual bool Holds(const TQuestion& question, const P& predicate) const = 0;
};

}  // namespace

class TTruePredicateVerifierForQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTruePredicateVerifierForQuestion, TQuestionPredicateVerifier);

public:
    // Neither argument is read, so any question passes, and no marker is added.
    bool Verify(const TQuestion& /*question*/, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& /*markers*/) const override
    {
        return true;
    }
};

class TAndOrPredicateVerifierForQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TAndOrPredicateVerifierForQuestion, TQuestionPredicateVerifier);

public:
    // The children's markers reach the caller only when the whole tree holds.
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        const auto& tree = VerifiedAs<TAndOrQuestionPredicate>(predicate);
        const int count = tree.GetPredicateCount();
        // Children write here and not into the caller's list. If the first child of an AND matches
        // and leaves markers but the second fails, the caller's list stays as it was.
        TQuestionMarkerList collected;
        bool result = false;
        if (tree.GetIsAnd()) {
            // An AND without children is false, not true. An OR without children is false too, as
            // its loop never runs.
            result = count > 0;
            for (int i = 0; i < count; ++i)
                if (!tree.GetPredicates(i).Matches(question, collected)) {
                    // One failing child settles an AND, so the rest are not asked, and the markers
                    // gathered so far go away with the local list.
                    result = false;
                    break;
                }
        } else {
            // An OR does not stop at the first match. Every child is asked so that each matching
            // one can leave its markers: when the first and third of three match, the markers of
            // both are kept.
            for (int i = 0; i < count; ++i)
                if (tree.GetPredicates(i).Matches(question, collected))
                    result = true;
        }
        // The markers are held by unique_ptr, so they are moved, not copied. They go behind
        // whatever the caller's list already holds.
        if (result)
            std::move(collected.begin(), collected.end(), std::back_inserter(markers));
        return result;
    }
};

class TWeightPredicateVerifierForQuestion : public TPlainVerifier<TWeightQuestionPredicate> {
    // The base named here is TQuestionPredicateVerifier, although the direct C++ base is the
    // TPlainVerifier template, which has no class declaration of its own.
    OX_CLASS(TWeightPredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    bool Holds(const TQuestion& question, const TWeightQuestionPredicate& predicate) const override
    {
        // Both bounds are inclusive: with 2 and 5, a question of 2 or 5 points holds and one of 1
        // or 6 does not. A minimum above the maximum matches no question.
        return predicate.GetMinWeight() <= question.GetPoints() &&
               question.GetPoints() <= predicate.GetMaxWeight();
    }
};

class TTypePredicateVerifierForQuestion : public TPlainVerifier<TTypeQuestionPredicate> {
    OX_CLASS(TTypePredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    bool Holds(const TQuestion& question, const TTypeQuestionPredicate& predicate) const override
    {
        // Only the name of the question's own class is compared, ignoring case. Base classes are
        // not walked, so naming a base does not select its descendants.
        return AnsiSameText(NiceClassName(question.ClassType()), predicate.GetQuestionClassName());
    }
};

class TModifierPredicateVerifierForQuestion : public TPlainVerifier<TModifierQuestionPredicate> {
    OX_CLASS(TModifierPredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    bool Holds(const TQuestion& question,
               const TModifierQuestionPredicate& predicate) const override
    {
        const ToxModifierList& modifiers = question.GetModifiers();
        // An empty class name stands for any modifier: the question then needs at least one, of
        // whatever class.
        if (predicate.GetModifierClassName().empty())
            return modifiers.GetModifierCount() > 0;
        // One modifier of the named class is enough; a question without modifiers falls through to
        // false.
        for (int i = 0; i < modifiers.GetModifierCount(); ++i)
            if (AnsiSameText(NiceClassName(modifiers.GetModifiers(i).ClassType()),
                             predicate.GetModifierClassName()))
                return true;
        return false;
    }
};

class TTagPredicateVerifierForQuestion : public TPlainVerifier<TTagQuestionPredicate> {
    OX_CLASS(TTagPredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    bool Holds(const TQuestion& question, const TTagQuestionPredicate& predicate) const override
    {
        return question.GetTag() == predicate.GetTag();
    }
};

class TEnabledPredicateVerifierForQuestion : public TPlainVerifier<TEnabledQuestionPredicate> {
    OX_CLASS(TEnabledPredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    // The predicate has no parameters to read; its class alone selects the condition, the exact
    // opposite of the disabled one.
    bool Holds(const TQuestion& question, const TEnabledQuestionPredicate& /*p*/) const override
    {
        return !question.GetDisabled();
    }
};

class TDisabledPredicateVerifierForQuestion : public TPlainVerifier<TDisabledQuestionPredicate> {
    OX_CLASS(TDisabledPredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    bool Holds(const TQuestion& question, const TDisabledQuestionPredicate& /*p*/) const override
    {
        return question.GetDisabled();
    }
};

class TLabelPredicateVerifierForQuestion : public TPlainVerifier<TLabelQuestionPredicate> {
    OX_CLASS(TLabelPredicateVerifierForQuestion, TQuestionPredicateVerifier);

protected:
    bool Holds(const TQuestion& question, const TLabelQuestionPredicate& predicate) const override
    {
        // What CreateLabelProvider returns is a temporary that lasts until the end of this
        // statement, so it outlives the Matches call but nothing after it.
        return predicate.GetExpression().Matches(*question.CreateLabelProvider());
    }
};

// Derives from the verifier base directly, not from TPlainVerifier, because its hits have to reach
// the caller's markers.
class TTextPredicateVerifierForPaperQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TTextPredicateVerifierForPaperQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                TQuestionMarkerList& markers) const override
    {
        // The question must be a paper question, since its text is what is searched. The lambda
        // gives AddHits a new marker whenever it asks for one, so the search itself need not know
        // the marker class.
        return TSearchHelper::AddHits(
            VerifiedAs<TPaperQuestion>(question).GetQuestion(),
            VerifiedAs<TTextQuestionPredicate>(predicate).GetText(), markers,
            [] { return std::make_unique<TContentPaperQuestionMarker>(); });
    }
};

class TProblemPredicateVerifierForPaperQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TProblemPredicateVerifierForPaperQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        // True means that the question has the problem. A text with content therefore gives false
        // and leaves no marker.
        if (VerifiedAs<TPaperQuestion>(question).GetQuestion().HasContent())
            return false;
        // The marker carries the message, so whoever shows the match can tell the user what is
        // wrong.
        markers.push_back(std::make_unique<TContentPaperQuestionMarker>("Не задан текст вопроса."));
        return true;
    }
};

// Nothing above creates a verifier; registration is what makes these classes available through the
// class registry. A new verifier needs its own line here.
OX_REGISTER_CLASS(TTruePredicateVerifierForQuestion);
OX_REGISTER_CLASS(TAndOrPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TWeightPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TTypePredicateVerifierForQuestion);
OX_REGISTER_CLASS(TModifierPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TTagPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TEnabledPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TDisabledPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TLabelPredicateVerifierForQuestion);
OX_REGISTER_CLASS(TTextPredicateVerifierForPaperQuestion);
OX_REGISTER_CLASS(TProblemPredicateVerifierForPaperQuestion);
