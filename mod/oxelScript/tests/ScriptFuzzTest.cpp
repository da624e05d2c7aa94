// Scripts are untrusted: random and mutated programs must only ever compile, or fail with a
// compile error, and whatever compiles must run to its end or to a run-time error. Anything
// else (another exception, an assertion, a crash under the sanitizers) is a fault. The inputs
// come from a fixed seed, so a failure repeats.

#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "mod/oxelScript/ScriptCompiler.h"
#include "mod/oxelScript/ScriptExecutor.h"
#include "mod/oxelScript/ScriptLexer.h"
#include "mod/oxelScript/tests/ScriptTestUtil.h"

namespace {

// Programs that use most of the language; the mutations start from them.
const char* const kCorpus[] = {
    "program P; uses System; const N = 5; SC = 'ab' + #67; type TR = record X: Integer; Name: "
    "String; A: array[1..3] of Double; end; TA = array of TR;\n"
    "var a: TA; r: TR; i, j: Integer; s: String; c: Char; b: Boolean; d: Double; x: Int64;\n"
    "function Sum(const v: TA): Double; var k: Integer; begin Result := 0; for k := 0 to "
    "High(v) do Result := Result + v[k].A[1] end;\n"
    "procedure Bump(var t: TR; n: Integer); begin t.X := t.X + n; t.Name := t.Name + 'x' end;\n"
    "begin SetLength(a, N); for i := 0 to N - 1 do begin a[i].X := i; a[i].A[1] := i / 2; "
    "Bump(a[i], i) end; d := Sum(a); s := SC; c := s[2]; b := (d > 1) and not (c = 'q');\n"
    "case a[2].X of 0..3: x := 1; 4, 5: x := 2; else x := 3 end; repeat Inc(j) until j > 3;\n"
    "while j > 0 do begin Dec(j); if j = 1 then Continue; if j = 0 then Break end end.",

    "var s, t: String; n, k: Integer; f: Double;\n"
    "function Fib(m: Integer): Integer; begin if m < 2 then Result := m else Result := Fib(m - "
    "1) + Fib(m - 2) end;\n"
    "begin s := 'Привет'; t := Copy(s, 2, 3) + UpperCase(s) + IntToStr(Pos('ив', s)); "
    "Delete(t, 1, 2); Insert('--', t, 3); n := Length(t) shl 2 xor $F; k := Fib(10) mod 7; "
    "f := Power(2, 0.5) + Sqrt(Abs(-4)) + Round(2.5) + Trunc(-1.5) + StrToFloat('1,5'); "
    "s := FloatToStr(f) + FloatToString(f, 2) + StringOfChar('*', 3) + Trim('  x  ') + Chr(65) "
    "+ LowerCase('ABC'); k := StrToIntDef('zz', Ord('A')) + Min(1, 2) + Max(3, 4) + Sqr(3); "
    "if Odd(k) then k := k div 2 else k := k * 3 end.",

    "var m: array[1..3, 1..3] of Integer; i, j, t: Integer; w: Byte; q: Cardinal; "
    "ss: ShortInt; sm: SmallInt; wd: Word; sg: Single; e: Extended; rl: Real;\n"
    "begin for i := 1 to 3 do for j := 3 downto 1 do m[i, j] := i * j - Random(3);\n"
    "w := 250; w := w + 10; q := 0; q := q - 1; ss := 127; Inc(ss); sm := 32767; Inc(sm, 2); "
    "wd := 65535; Inc(wd); sg := 1 / 3; e := sg * 2; rl := e - RandomFloat; "
    "t := (m[1, 1] + m[3][3]) * -2 div 3 mod 5 and 7 or 8; if t <> 0 then Exit end.",
};

// Fragments the random programs are made of.
const char* const kTokens[] = {
    "begin",     "end",     "end.",      ";",      ":=",         "if",     "then",
    "else",      "for",     "to",        "downto", "do",         "while",  "repeat",
    "until",     "case",    "of",        "var",    "const",      "type",   "function",
    "procedure", "array",   "[",         "]",      "record",     "(",      ")",
    ",",         ".",       "..",        ":",      "+",          "-",      "*",
    "/",         "div",     "mod",       "and",    "or",         "xor",    "not",
    "shl",       "shr",     "=",         "<>",     "<",          "<=",     ">",
    ">=",        "x",       "y",         "s",      "Integer",    "String", "Char",
    "Double",    "Boolean", "Byte",      "Int64",  "Result",     "Exit",   "Break",
    "Continue",  "Length",  "SetLength", "Copy",   "Inc",        "Random", "Error",
    "IntToStr",  "0",       "1",         "-1",     "2147483647", "$FF",    "1.5",
    "1e308",     "'a'",     "'str'",     "#65",    "''",         "{ c }",  "(* c *)",
    "// c\n",    "\n",      " ",         "@",      "^",          "ж",      "'unterminated",
    "{",         "x[1]",    "s[0]",      "a.b",
};

// Produces the test programs, either by damaging a given source or by stringing tokens together.
// Its choices all come from one generator, so a seed fixes the whole sequence of programs. Adding,
// removing or reordering a single draw changes the programs that follow it, and with them the
// counts that the mutation test checks.
class TFuzzer {
public:
    explicit TFuzzer(uint64_t seed) : rng_(seed) {}

    // Draws from 0 to n - 1, both included. Zero needs its own answer because n - 1 would wrap
    // round to the largest size_t; callers that index with the result must still make sure that
    // there is something to index.
    size_t Below(size_t n)
    {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
    }

    std::string RandomProgram()
    {
        // About half of the programs declare x, y and s, names that are also among the tokens, so
        // that some statements can get beyond an unknown identifier.
        std::string s = Below(2) ? "var x, y: Integer; s: String;\n" : "";
        const size_t n = 1 + Below(60);
        for (size_t i = 0; i < n; ++i) {
            s += kTokens[Below(std::size(kTokens))];
            // The space keeps neighbours apart, so x followed by 1 does not become the name x1.
            // The line comment token carries its own newline and hides nothing after it.
            s += ' ';
        }
        return s;
    }

    // Applies one to four edits in a row, each to the result of the last. They work on bytes, not
    // characters, so an edit may split a Cyrillic letter and leave invalid UTF-8, which the
    // compiler must also refuse properly.
    std::string Mutate(std::string s)
    {
        const size_t rounds = 1 + Below(4);
        // An edit can remove the whole text, for instance a cut at position 0. The loop must stop
        // then, since the later cases read and write s[at], which needs at least one byte.
        for (size_t r = 0; r < rounds && !s.empty(); ++r) {
            const size_t at = Below(s.size());
            switch (Below(7)) {
            case 0:  // delete a span
                s.erase(at, 1 + Below(std::min<size_t>(40, s.size() - at)));
                break;
            case 1:  // duplicate a span
                s.insert(at, s.substr(at, 1 + Below(40)));
                break;
            case 2:  // insert a token
                s.insert(at, std::string(" ") + kTokens[Below(std::size(kTokens))] + " ");
                break;
            case 3:  // replace a byte
                s[at] = static_cast<char>(Below(256));
                break;
            case 4:  // cut the tail
                s.resize(at);
                break;
            case 5: {  // swap two spans
                const size_t other = Below(s.size());
                // Measured from the later start, so both spans fit: with 10 bytes and starts 2 and
                // 7, the length is 1 to 3.
                const size_t len = 1 + Below(std::min<size_t>(20, s.size() - std::max(at, other)));
                std::string a = s.substr(at, len);
                std::string b = s.substr(other, len);
                // Both spans were copied first, as this write may change the second one. The
                // length of the text stays the same. Overlapping spans do not truly swap, because
                // the second write wins: in abcd, with starts 0 and 1 and length 2, the result is
                // babd.
                s.replace(at, len, b);
                s.replace(other, std::min(len, s.size() - other), a);
                break;
            }
            default:  // change a digit or a sign
                // Looks forward from the chosen place and changes only the first digit or sign it
                // meets, which steers this edit to bounds, indexes and operands. If none follows,
                // the text stays as it was.
                for (size_t i = at; i < s.size(); ++i)
                    if ((s[i] >= '0' && s[i] <= '9') || s[i] == '-' || s[i] == '+') {
                        // Twelve characters to pick from: ten digits and two signs. The bound
                        // given to Below must match this string.
                        s[i] = "0123456789-+"[Below(12)];
                        break;
                    }
                break;
            }
        }
        return s;
    }

private:
    std::mt19937_64 rng_;
};

// Compiles and, when it compiles, runs under tight limits; the outcome's kind.
enum class TOutcome { CompileError, RunError, Ran };

// Catches only the two script exceptions. Anything else leaves through here and fails the calling
// test, which is how a wrong kind of failure is noticed. The prefix checks do not stop the test by
// themselves; callers look at HasFailure afterwards.
TOutcome Try(const std::string& source)
{
    std::unique_ptr<oxscript::TScriptProgram> program;
    try {
        program = oxscript::CompileScript(source);
    } catch (const oxscript::EScriptCompileError& e) {
        EXPECT_EQ(e.Message().rfind("[Error] (", 0), 0u) << e.Message();
        return TOutcome::CompileError;
    }
    oxscript::TScriptLimits limits = SmallLimits();
    // Mutations easily turn a loop into an endless one, so the number of steps must be bounded for
    // thousands of programs to finish.
    limits.MaxSteps = 20000;
    // RunScript requires a place for the values, but only the way the run ended matters here.
    std::vector<oxscript::TScriptValue> values;
    try {
        oxscript::RunScript(*program, limits, values);
    } catch (const oxscript::EScriptRuntimeError& e) {
        EXPECT_EQ(e.Message().rfind("[Runtime error] (", 0), 0u) << e.Message();
        return TOutcome::RunError;
    }
    return TOutcome::Ran;
}

TEST(ScriptFuzz, CorpusCompilesAndRuns)
{
    for (const char* source : kCorpus)
        EXPECT_EQ(RunGlobals(source).find("Error]"), std::string::npos) << RunGlobals(source);
}

TEST(ScriptFuzz, MutatedProgramsFailCleanly)
{
    TFuzzer fuzzer(20240917);
    // Indexed by TOutcome, so the order of its enumerators matters: 0 is a compile error, 1 a
    // run-time error, 2 a complete run.
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i) {
        const std::string source = fuzzer.Mutate(kCorpus[fuzzer.Below(std::size(kCorpus))]);
        // Prints the program along with any failure inside this pass, including one raised within
        // Try.
        SCOPED_TRACE(source);
        ++counts[static_cast<int>(Try(source))];
        // Stops at the first bad program. The totals below may then fail as well, simply because
        // the loop was cut short.
        if (HasFailure())
            break;
    }
    // The mix shows that the mutations reach the compiler's depth and the executor.
    EXPECT_GT(counts[0], 5000);
    // Both kinds count, since either means that the program compiled and reached the executor.
    EXPECT_GT(counts[1] + counts[2], 500);
}

TEST(ScriptFuzz, RandomTokenSoupFailsCleanly)
{
    TFuzzer fuzzer(77);
    for (int i = 0; i < 10000; ++i) {
        const std::string source = fuzzer.RandomProgram();
        SCOPED_TRACE(source);
        // The outcome is not counted: a token sequence may compile or not, as long as it ends in
        // one of the three allowed ways.
        Try(source);
        if (HasFailure())
            break;
    }
}

TEST(ScriptFuzz, RandomBytesFailCleanly)
{
    TFuzzer fuzzer(5);
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 199, so the empty program is covered too. Zero bytes may occur
        // anywhere, and the string's length, not a terminator, marks the end.
        std::string source(fuzzer.Below(200), '\0');
        for (char& c : source)
            c = static_cast<char>(fuzzer.Below(256));
        Try(source);
        if (HasFailure())
            break;
    }
}

// The calling thread's processor time: what other work on a busy machine takes is not counted.
double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Compile time of n copies of a statement mix, in the thread's processor time, best of three.
double CompileSeconds(int n)
{
    std::string source = "var i, x, y: Integer; s: String; a: array[0..9] of Integer;\nbegin\n";
    for (int i = 0; i < n; ++i)
        source += "x := (x + 1) * 2; s := s + 'ab' + 'cd'; a[i mod 10] := x; if x > y then y := "
                  "x else case y of 1..5: x := 0; end;\n";
    source += "s := 'a'";
    // One flat sum of constants, n + 1 characters long once folded. If folding copied the whole
    // string for each added term, the time for this part would grow with the square of n.
    for (int i = 0; i < n; ++i)
        source += " + 'b'";
    source += "\nend.";
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double start = ThreadSeconds();
        // The returned program is dropped at once, so the time to free it is part of the
        // measurement.
        oxscript::CompileScript(source);
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

TEST(ScriptFuzz, CompileTimeGrowsLinearly)
{
    const double small = CompileSeconds(2000);
    const double large = CompileSeconds(16000);
    // Eight times the text; a quadratic compiler would take some 64 times as long.
    EXPECT_LT(large, small * 20 + 0.05) << small << " " << large;
}

}  // namespace
