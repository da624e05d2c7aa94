#pragma once
// Regular expressions written by authors (answer patterns, name filters), over PCRE2 with the
// defaults our authors learnt on: the dot matches line breaks, \w \d \s \b are ASCII only,
// case is ignored unless asked for, and a range [а-я] also takes ё ([А-Я] takes Ё). The
// inline options g (greedy) and r (Russian ranges) are understood besides PCRE2's own.
// Compiling and matching are bounded, since the patterns come from outside.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tech/core/Exceptions.h"

// A pattern that does not compile. The message is the Russian text an author sees; Position
// is the 1-based character position in the pattern as given, 0 when the engine named none.
class ERegExpCompile : public Exception {
public:
    ERegExpCompile(const std::string& message, int position, int code)
        : Exception(message), position_(position), code_(code)
    {}
    int Position() const { return position_; }
    int Code() const { return code_; }

private:
    int position_;
    int code_;
};

// Whether the pattern left a character class open: such a class swallows whatever is appended
// to the pattern, so a wrapped pattern's error then says nothing to its author.
bool LeavesClassOpen(const ERegExpCompile& e);

// A match stopped by one of the limits (the pattern is too costly for this text).
class ERegExpLimit : public Exception {
public:
    using Exception::Exception;
};

struct TRegExpLimits {
    uint32_t MatchLimit = 1'000'000;  // backtracking steps of one match
    uint32_t DepthLimit = 100'000;    // nested backtracking points
    uint32_t HeapLimitKiB = 32 * 1024;
    uint32_t MaxPatternLength = 64 * 1024;  // bytes
};

class TRegExpImpl;

class TRegExp {
public:
    ~TRegExp();
    TRegExp(const TRegExp&) = delete;
    TRegExp& operator=(const TRegExp&) = delete;

    // Raises ERegExpCompile for a bad pattern (an empty one included).
    static std::unique_ptr<TRegExp> Compile(std::string_view pattern, bool caseSensitive,
                                            const TRegExpLimits& limits = {});

    // Whether the expression matches text somewhere; anchors in the pattern decide how much.
    // Text that is not valid UTF-8 is matched where it is valid. ERegExpLimit when a limit
    // stops the match. Safe to call from several threads at once.
    bool Search(std::string_view text) const;

    // The pattern handed to PCRE2 after our own defaults were spelled out (for tests).
    const std::string& EnginePattern() const;

private:
    explicit TRegExp(std::unique_ptr<TRegExpImpl> impl);
    std::unique_ptr<TRegExpImpl> impl_;
};

// The Russian text for a PCRE2 compile error code ("Внутренняя ошибка (код N)" for the rest);
// hasPosition tells whether the error points into the pattern.
std::string RegExpCompileMessage(int code, bool& hasPosition);
