// The language, one table per topic: each row a small program and the globals it leaves.

#include <gtest/gtest.h>

#include "mod/oxelScript/tests/ScriptTestUtil.h"

namespace {

// Both members point at string literals, so a row owns nothing and the tables can be plain local
// arrays.
struct Case {
    const char* source;
    // Holds `name=value` pairs joined by single spaces: strings and characters sit in single
    // quotes, with an embedded quote left undoubled, and booleans are 1 or 0. A program that is
    // meant not to compile has its error message here instead. The match is on the exact text, so
    // a stray space or a different order of names fails the row.
    const char* globals;
};

// Walks the half-open range from `begin` up to but not including `end`, so equal pointers run
// nothing.
void RunTable(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        // Every row reaches the same EXPECT_EQ line, so the line number alone can't tell which one
        // failed. The trace adds the program text to the failure message and is dropped at the end
        // of each pass.
        SCOPED_TRACE(c->source);
        // EXPECT_EQ records a mismatch and goes on, so one bad row doesn't hide the ones after it.
        // Two char pointers would be compared by address here, so this check relies on RunGlobals
        // returning a string object.
        EXPECT_EQ(RunGlobals(c->source), c->globals);
    }
}

// Taking the array by reference keeps its length in the type, so N is deduced and a row can be
// added to a table without updating a count.
template <size_t N>
void RunTable(const Case (&cases)[N])
{
    // Two arguments select the pointer overload above, so this is not a recursive call.
    RunTable(cases, cases + N);
}

// Names and keywords match without regard to case, but a global is reported as spelled in its
// declaration: `x := 3; X := x + 1` acts on one variable, printed as `X`. Text after the final
// `end.` is not parsed, so it may be anything.
TEST(ScriptLanguage, ProgramShapeAndLexis)
{
    // Quoted pieces and # codes written side by side form one string: 'a'#66'c'#$44 is a, then
    // code 66 (B), c, and hex 44 = 68 (D). The $ prefix marks hex in numbers too, so $FF + $10 is
    // 255 + 16 = 271. In the row with comments, the \n matters: it ends the // comment, which
    // would otherwise swallow `begin` and the rest of the program.
    const Case cases[] = {
        {"begin end.", ""},
        {"program P; uses System; var x: Integer; begin x := 1 end.", "x=1"},
        {"uses SYSTEM; var x: Integer; begin x := 2; end.", "x=2"},
        {"VAR X: INTEGER; BEGIN x := 3; X := x + 1 END.", "X=4"},
        {"var x: Integer; { braces } (* stars *) // line\nbegin x := 5 { inside } end.", "x=5"},
        {"var x: Integer; begin x := 1; end. anything after the end is ignored", "x=1"},
        {"var s: String; begin s := 'it''s' end.", "s='it's'"},
        {"var s: String; begin s := 'a'#66'c'#$44 end.", "s='aBcD'"},
        {"var s: String; begin s := #1055#1088#1080 end.", "s='При'"},
        {"var s: String; begin s := 'Привет, мир' end.", "s='Привет, мир'"},
        {"var x: Integer; begin x := $FF + $10 end.", "x=271"},
        {"var s: String; begin s := '' end.", "s=''"},
        {"var x: Integer; begin ;;; x := 1;; end.", "x=1"},
        {"var a, b: Integer; c: Double; begin a := 1; b := 2; c := 3 end.", "a=1 b=2 c=3"},
    };
    RunTable(cases);
}

// Constants may be built from earlier constants, operators and some built-in calls, as in Ord('A')
// + Length('abc') = 65 + 3 = 68. Sections of const and var may alternate, each seeing the names
// declared before it.
TEST(ScriptLanguage, DeclarationsConstantsAndTypes)
{
    const Case cases[] = {
        {"const N = 10; M = N * 2 + 1; var x: Integer; begin x := M end.", "x=21"},
        {"const AB = 'ab' + 'cd'; var s: String; begin s := AB + AB end.", "s='abcdabcd'"},
        {"const Z = 'z'; var c: Char; begin c := Z end.", "c='z'"},
        {"const R3 = 1.5 * 2; var r: Double; begin r := R3 end.", "r=3"},
        {"const T = not False; var b: Boolean; begin b := T end.", "b=1"},
        {"const S = 1; var s: Integer; begin end.", "[Error] (1:18): Duplicate identifier 's'"},
        {"const L = Ord('A') + Length('abc'); var x: Integer; begin x := L end.", "x=68"},
        {"type TInt = Integer; var x: TInt; begin x := 7 end.", "x=7"},
        {"var x: Integer; const N = 3; var y: Integer; begin x := N; y := N + 1 end.", "x=3 y=4"},
        {"var i: Integer; begin i := MaxInt end.", "i=2147483647"},
        {"var a: LongInt; b: Int64; begin a := -1; b := a end.", "a=-1 b=-1"},
    };
    RunTable(cases);
}

// Overflow is defined behaviour for scripts: the result keeps its low bits, so MaxInt * 2 =
// 4294967294 becomes -2. The width comes from the operands and not from the target: with y an
// Integer of 65536, `x := y * y` gives 0 even when x is an Int64, while an Int64 operand gives
// 4294967296. Storing into a narrower type cuts again, as 70000 in a Word leaves 70000 - 65536 =
// 4464.
TEST(ScriptLanguage, IntegersWrapAtTheirWidth)
{
    // Division truncates toward zero and mod takes the sign of the dividend: -7 div 2 is -3, -7
    // mod 2 is -1, 7 mod -2 is 1. The lowest value divided by -1 must wrap to itself, and its mod
    // must be 0; the plain C++ operators are undefined for that pair and can trap. Shift counts
    // are reduced to the operand width, so 1 shl 33 on 32 bits acts as shl 1 and gives 2. shr
    // fills with zeros, so -1 shr 28 is 15. Cardinal minus Integer is worked out in 64 bits: 5 - 7
    // stays -2.
    const Case cases[] = {
        {"var x: Integer; begin x := MaxInt; x := x + 1 end.", "x=-2147483648"},
        {"var x: Integer; begin x := 2147483647 * 2 end.", "x=-2"},
        {"var x: Integer; begin x := 65536; x := x * x end.", "x=0"},
        {"var x: Int64; begin x := 65536; x := x * x end.", "x=4294967296"},
        {"var x: Int64; y: Integer; begin y := 65536; x := y * y end.", "x=0 y=65536"},
        {"var x: Int64; begin x := 9223372036854775807; x := x + 1 end.", "x=-9223372036854775808"},
        {"var b: Byte; begin b := 255; b := b + 1 end.", "b=0"},
        {"var b: Byte; begin b := -1 end.", "b=255"},
        {"var s: ShortInt; begin s := 127; Inc(s) end.", "s=-128"},
        {"var w: Word; begin w := 70000 end.", "w=4464"},
        {"var s: SmallInt; begin s := 40000 end.", "s=-25536"},
        {"var c: Cardinal; begin c := 0; c := c - 1 end.", "c=4294967295"},
        {"var c: Cardinal; i: Integer; begin c := 4294967295; i := c end.", "c=4294967295 i=-1"},
        {"var c: Cardinal; x: Int64; begin c := 5; c := c - 7; x := c end.",
         "c=4294967294 x=4294967294"},
        {"var c: Cardinal; i: Integer; x: Int64; begin c := 5; i := 7; x := c - i end.",
         "c=5 i=7 x=-2"},
        {"var x: Integer; begin x := -7 div 2 end.", "x=-3"},
        {"var x: Integer; begin x := -7 mod 2 end.", "x=-1"},
        {"var x: Integer; begin x := 7 mod -2 end.", "x=1"},
        {"var x, y: Integer; begin x := -2147483647 - 1; y := -1; x := x div y end.",
         "x=-2147483648 y=-1"},
        {"var x, y: Int64; begin x := -9223372036854775807 - 1; y := -1; x := x div y end.",
         "x=-9223372036854775808 y=-1"},
        {"var x, y: Int64; begin x := -9223372036854775807 - 1; y := -1; x := x mod y end.",
         "x=0 y=-1"},
        {"var x: Integer; begin x := 1 shl 31 end.", "x=-2147483648"},
        {"var x: Integer; begin x := 1 shl 33 end.", "x=2"},
        {"var x: Integer; begin x := -1; x := x shr 28 end.", "x=15"},
        {"var x: Int64; begin x := -1; x := x shr 60 end.", "x=15"},
        {"var x: Integer; begin x := 12 and 10; x := x or 1; x := x xor 3 end.", "x=10"},
        {"var x: Integer; begin x := not 0 end.", "x=-1"},
        {"var c: Cardinal; begin c := 0; c := not c end.", "c=4294967295"},
        {"var b: Byte; begin b := 0; b := not b end.", "b=255"},
        {"var x: Integer; begin x := -(-2147483647 - 1) end.", "x=-2147483648"},
        {"var x: Integer; y: Int64; begin x := 5; y := -x end.", "x=5 y=-5"},
        {"var x: Integer; begin x := 2 * -3 end.", "x=-6"},
        {"var x: Integer; begin x := 1 + 2 * 3 - 4 div 2 end.", "x=5"},
        {"var x: Integer; begin x := (1 + 2) * 3 end.", "x=9"},
    };
    RunTable(cases);
}

// The / operator yields a real even for two integers, and integers mixed with reals are widened
// for arithmetic and comparison. The expected text carries enough digits to tell
// 0.30000000000000004 from 0.3, so these rows check the exact double and not a rounded view of it.
TEST(ScriptLanguage, Reals)
{
    // A Single loses precision when stored: 0.1 comes back as 0.10000000149011612. Arithmetic on
    // it still runs in double, so 1 / 3 from a Single prints 0.3333333333333333. Int drops the
    // fraction toward zero and Frac keeps it, which makes Int(-2.7) + Frac(2.25) equal -2 + 0.25 =
    // -1.75.
    const Case cases[] = {
        {"var r: Double; begin r := 7 / 2 end.", "r=3.5"},
        {"var r: Real; begin r := 0.1 + 0.2 end.", "r=0.30000000000000004"},
        {"var r: Extended; begin r := 1e3 + 2.5E-1 end.", "r=1000.25"},
        {"var s: Single; begin s := 0.1 end.", "s=0.10000000149011612"},
        {"var s: Single; r: Double; begin s := 1; r := s / 3 end.", "s=1 r=0.3333333333333333"},
        {"var r: Double; i: Integer; begin i := 3; r := i; r := r * i end.", "r=9 i=3"},
        {"var r: Double; begin r := -2.5; r := -r end.", "r=2.5"},
        {"var b: Boolean; begin b := 1 < 1.5 end.", "b=1"},
        {"var b: Boolean; begin b := 2.0 = 2 end.", "b=1"},
        {"var r: Double; begin r := Sqrt(16) + Sqr(1.5) end.", "r=6.25"},
        {"var r: Double; begin r := Abs(-1.25) end.", "r=1.25"},
        {"var r: Double; begin r := Int(-2.7) + Frac(2.25) end.", "r=-1.75"},
        {"var r: Double; begin r := Power(2, 10) end.", "r=1024"},
        {"var r: Double; begin r := Exp(0) + Ln(1) end.", "r=1"},
        {"var r: Double; begin r := Sin(0) + Cos(0) + ArcTan(0) end.", "r=1"},
        {"var r: Double; begin r := Pi end.", "r=3.141592653589793"},
        {"var r: Double; begin r := Max(1, 2.5) + Min(3, 4) end.", "r=5.5"},
    };
    RunTable(cases);
}

// Halves round away from zero, so Round(2.5) is 3 and Round(-2.5) is -3. Rounding halves to even
// would give 2 and -2, which is why 2.5 is tested as well as 3.5: the latter gives 4 under both
// rules.
TEST(ScriptLanguage, RoundingAndTruncation)
{
    // Trunc cuts toward zero on both sides, 2.9 to 2 and -2.9 to -2. Round(1e15) doesn't fit in 32
    // bits, so its row fails if the result passes through an Integer on the way to the Int64.
    const Case cases[] = {
        {"var a, b, c, d: Int64; begin a := Round(2.5); b := Round(-2.5); c := Round(0.4); "
         "d := Round(-0.4) end.",
         "a=3 b=-3 c=0 d=0"},
        {"var a, b: Int64; begin a := Round(1.4999); b := Round(3.5) end.", "a=1 b=4"},
        {"var a, b: Int64; begin a := Trunc(2.9); b := Trunc(-2.9) end.", "a=2 b=-2"},
        {"var a: Int64; begin a := Round(1e15) end.", "a=1000000000000000"},
    };
    RunTable(cases);
}

// Hit counts its own calls in n, which makes a skipped right operand visible. In the first row
// `False and Hit` and `True or Hit` skip the call while `True and Hit` and `False or Hit` make it,
// so n goes from its initial 0 to 2.
TEST(ScriptLanguage, BooleansShortCircuit)
{
    // The second row repeats the check with the left operand in a variable, so skipping must also
    // work when the value isn't a literal. The last row depends on it as a guard: i is 0, and
    // evaluating `10 div i` would divide by zero. xor has no such shortcut, since its result
    // depends on both sides: (3 > 1) xor (3 > 5) is True.
    const Case cases[] = {
        {"var n: Integer; b: Boolean;\n"
         "function Hit: Boolean; begin n := n + 1; Result := True end;\n"
         "begin b := False and Hit; b := True or Hit; b := True and Hit; b := False or Hit end.",
         "n=2 b=1"},
        {"var n: Integer; b, f: Boolean;\n"
         "function Hit: Boolean; begin n := n + 1; Result := True end;\n"
         "begin f := False; b := f and Hit; f := True; b := f or Hit end.",
         "n=0 b=1 f=1"},
        {"var b: Boolean; begin b := (1 < 2) and not (2 < 1) end.", "b=1"},
        {"var b: Boolean; begin b := True xor True end.", "b=0"},
        {"var b: Boolean; x: Integer; begin x := 3; b := (x > 1) xor (x > 5) end.", "b=1 x=3"},
        {"var b: Boolean; begin b := False < True end.", "b=1"},
        {"var b: Boolean; i: Integer; begin i := 0; b := (i <> 0) and (10 div i > 1) end.",
         "b=0 i=0"},
    };
    RunTable(cases);
}

// Positions count characters from 1, not bytes, so Length('Привет') is 6 and s[2] can be replaced
// by another Cyrillic letter. Some rows use the target as a source as well: in `s := s + 'cd' + s`
// the last s must still be 'ab'. Appending to s in place too early would give 'abcdabcd' instead
// of 'abcdab'.
TEST(ScriptLanguage, StringsAndCharacters)
{
    // Out-of-range positions don't fail, but the routines treat them differently. Copy moves a
    // start of 0 to 1 and keeps the count, so Copy('abc', 0, 2) is 'ab'. Delete ignores a start of
    // 0 or one past the end, yet cuts an excessive count down to what is left. Insert moves its
    // position to the nearest end, so 0 prepends and 99 appends. `Insert(s, s, 2)` on 'ab' must
    // read its source before changing the target: 'a' + 'ab' + 'b'. Pos returns 0 for no match and
    // for an empty pattern.
    const Case cases[] = {
        {"var s: String; begin s := 'ab'; s := s + 'cd' + s end.", "s='abcdab'"},
        {"var s: String; begin s := 'ab'; s := 'x' + s end.", "s='xab'"},
        {"var s: String; begin s := 'ab'; s := s + s end.", "s='abab'"},
        {"var s: String; c: Char; begin s := 'Ёж'; c := s[1]; s[2] := 'Ю' end.", "s='ЁЮ' c='Ё'"},
        {"var n: Integer; begin n := Length('Привет') end.", "n=6"},
        {"var s: String; begin s := 'a' + 'b' end.", "s='ab'"},
        {"var s: String; c: Char; begin c := 'q'; s := c; s := s + c + c end.", "s='qqq' c='q'"},
        {"var s, t: String; c: Char; begin c := 'q'; s := 'ab'; t := s + c; s := c + s + c + c; "
         "s := s + Chr(Ord(c) + 1) end.",
         "s='qabqqr' t='abq' c='q'"},
        {"var b: Boolean; begin b := 'abc' < 'abd' end.", "b=1"},
        {"var b: Boolean; s: String; begin s := 'b'; b := s = 'b' end.", "b=1 s='b'"},
        {"var b: Boolean; c: Char; begin c := 'b'; b := c > 'a' end.", "b=1 c='b'"},
        {"var s: String; begin s := Copy('Привет', 2, 3) end.", "s='рив'"},
        {"var a, b, c: String; begin a := Copy('abc', 0, 2); b := Copy('abc', 3, 10); "
         "c := Copy('abc', 5, 1) end.",
         "a='ab' b='c' c=''"},
        {"var n, m, k: Integer; begin n := Pos('лок', 'молоко'); m := Pos('x', 'abc'); "
         "k := Pos('', 'abc') end.",
         "n=3 m=0 k=0"},
        {"var s: String; begin s := 'abcdef'; Delete(s, 2, 3) end.", "s='aef'"},
        {"var s: String; begin s := 'abc'; Delete(s, 0, 1); Delete(s, 4, 1); Delete(s, 3, 99) end.",
         "s='ab'"},
        {"var s: String; begin s := 'ad'; Insert('bc', s, 2); Insert('<', s, 0); "
         "Insert('>', s, 99) end.",
         "s='<abcd>'"},
        {"var s: String; begin s := 'ab'; Insert(s, s, 2) end.", "s='aabb'"},
        {"var s: String; begin s := UpperCase('ёлка Tree') + LowerCase('ЁЛКА') end.",
         "s='ЁЛКА TREEёлка'"},
        {"var s: String; begin s := Trim(#9'  x y '#13#10) end.", "s='x y'"},
        {"var s: String; begin s := StringOfChar('ж', 3) + StringOfChar('x', -1) end.", "s='жжж'"},
        {"var s: String; begin SetLength(s, 2); s[1] := 'o'; s[2] := 'k' end.", "s='ok'"},
        {"var s: String; begin s := 'abc'; SetLength(s, 1) end.", "s='a'"},
        {"var c: Char; n: Integer; begin c := Chr(1046); n := Ord(c) + Ord('A') end.",
         "c='Ж' n=1111"},
        {"var c: Char; begin c := 'a'; Inc(c, 2) end.", "c='c'"},
        {"var n, m: Integer; begin n := Low('abc'); m := High('abc') end.", "n=1 m=3"},
        {"var s: String; c: Char; begin s := 'xyz'; c := 'xyz'[2] end.", "s='xyz' c='y'"},
    };
    RunTable(cases);
}

// Parsing is looser than printing: StrToFloat takes a comma or a point and surrounding blanks,
// while FloatToStr writes a comma. StrToInt accepts a leading blank and hex with either $ or 0x.
// StrToIntDef falls back to its default for a number beyond 32 bits, so '2147483648' gives -1 from
// the default and is not wrapped.
TEST(ScriptLanguage, Conversions)
{
    // FloatToStr keeps 15 significant digits, fewer than the dump of globals shows for a Double,
    // so 1/3 ends after fifteen 3s. Small values stay in plain notation at 0,00001 and switch to
    // an exponent at 1E-6. The second argument of FloatToString is a maximum number of decimals:
    // 2.456 with 2 gives 2,46, but 3.0 with 3 gives 3 with no trailing zeros.
    const Case cases[] = {
        {"var s: String; begin s := IntToStr(-42) + IntToStr(9223372036854775807) end.",
         "s='-429223372036854775807'"},
        {"var a, b, c: Integer; begin a := StrToInt(' -12'); b := StrToInt('$ff'); "
         "c := StrToInt('0x10') end.",
         "a=-12 b=255 c=16"},
        {"var a, b: Integer; begin a := StrToIntDef('x1', 7); b := StrToIntDef('8', 7) end.",
         "a=7 b=8"},
        {"var a: Int64; begin a := StrToInt64('-9223372036854775808') end.",
         "a=-9223372036854775808"},
        {"var a: Integer; begin a := StrToIntDef('2147483648', -1) end.", "a=-1"},
        {"var r, q: Double; begin r := StrToFloat('2,5'); q := StrToFloat(' 1.25e2 ') end.",
         "r=2.5 q=125"},
        {"var s: String; begin s := FloatToStr(2.5) + ' ' + FloatToStr(-0.001) + ' ' + "
         "FloatToStr(1e20) + ' ' + FloatToStr(100) + ' ' + FloatToStr(1/3) end.",
         "s='2,5 -0,001 1E20 100 0,333333333333333'"},
        {"var s: String; begin s := FloatToStr(0.00001) + ' ' + FloatToStr(0.000001) end.",
         "s='0,00001 1E-6'"},
        {"var s: String; begin s := FloatToString(2.456, 2) + ' ' + FloatToString(3.0, 3) end.",
         "s='2,46 3'"},
    };
    RunTable(cases);
}

// After a for loop the variable keeps the last value it ran with, 10 and not 11 for `1 to 10`. A
// loop that never runs still assigns the start value, so `5 to 1` leaves i = 5. The limit is read
// once: setting n to 10 inside `1 to n` doesn't extend a loop that began with n = 3.
TEST(ScriptLanguage, ControlFlow)
{
    // The Byte loop from 250 to 255 has to stop before stepping, because 255 + 1 wraps to 0 and a
    // test made after the step would never end it. Continue in a repeat loop goes to the until
    // condition, not past it: with i = 2 skipped, s is 1 + 3 + 4 = 8. Break leaves the innermost
    // loop alone, so the nested row adds 1 in each of three outer passes. An else belongs to the
    // nearest if, which is why the x = 0 row ends with 2.
    const Case cases[] = {
        {"var x: Integer; begin if 1 < 2 then x := 1 else x := 2 end.", "x=1"},
        {"var x: Integer; begin if 1 > 2 then x := 1 else if 2 > 3 then x := 2 else x := 3 end.",
         "x=3"},
        {"var x: Integer; begin x := 0; if x = 0 then if x > 0 then x := 1 else x := 2 end.",
         "x=2"},
        {"var i, s: Integer; begin s := 0; for i := 1 to 10 do s := s + i end.", "i=10 s=55"},
        {"var i, s: Integer; begin s := 0; for i := 10 downto 1 do s := s * 2 + i end.",
         "i=1 s=9217"},
        {"var i, s: Integer; begin s := 0; for i := 5 to 1 do s := s + 1 end.", "i=5 s=0"},
        {"var i, n, s: Integer; begin n := 3; s := 0; for i := 1 to n do begin n := 10; "
         "s := s + i end end.",
         "i=3 n=10 s=6"},
        {"var b: Byte; s: Integer; begin s := 0; for b := 250 to 255 do s := s + 1 end.",
         "b=255 s=6"},
        {"var c: Char; s: String; begin s := ''; for c := 'a' to 'e' do s := s + c end.",
         "c='e' s='abcde'"},
        {"var i, s: Integer; begin i := 0; s := 0; while i < 5 do begin i := i + 1; "
         "s := s + i end end.",
         "i=5 s=15"},
        {"var i: Integer; begin i := 0; repeat i := i + 2 until i >= 7 end.", "i=8"},
        {"var i, s: Integer; begin s := 0; for i := 1 to 10 do begin if i = 3 then Continue; "
         "if i = 6 then Break; s := s + i end end.",
         "i=6 s=12"},
        {"var i, j, s: Integer; begin s := 0; for i := 1 to 3 do for j := 1 to 3 do begin "
         "if j = 2 then Break; s := s + 1 end end.",
         "i=3 j=2 s=3"},
        {"var i: Integer; begin i := 0; while True do begin i := i + 1; if i = 4 then Break end "
         "end.",
         "i=4"},
        {"var i, s: Integer; begin i := 0; s := 0; repeat i := i + 1; if i = 2 then Continue; "
         "s := s + i until i = 4 end.",
         "i=4 s=8"},
        {"var x, y: Integer; begin x := 0; y := 5; Exit; x := 1 end.", "x=0 y=5"},
    };
    RunTable(cases);
}

// googletest joins suite and test name into the generated class name, so this test doesn't collide
// with the struct Case used in its body.
TEST(ScriptLanguage, Case)
{
    // Labels may be single values, comma lists or ranges that include both ends. With no matching
    // label and no else, nothing runs and y keeps its -1. The else part takes a list of statements
    // up to `end`: for x = 9 both `y := 2` and `y := y * 3` run, giving 6. If it took a single
    // statement, the second would not belong to the case.
    const Case cases[] = {
        {"var x, y: Integer; begin x := 3; case x of 1: y := 10; 2, 3: y := 20; else y := 30 end "
         "end.",
         "x=3 y=20"},
        {"var x, y: Integer; begin x := 7; case x of 1..5: y := 1; 6..9: y := 2 end end.",
         "x=7 y=2"},
        {"var x, y: Integer; begin x := 0; y := -1; case x of 1: y := 1 end end.", "x=0 y=-1"},
        {"var x, y: Integer; begin x := 9; case x of 1: y := 1; else y := 2; y := y * 3 end end.",
         "x=9 y=6"},
        {"var c: Char; y: Integer; begin c := 'k'; case c of 'a'..'j': y := 1; 'k', 'z': y := 2 "
         "end end.",
         "c='k' y=2"},
        {"var b: Boolean; y: Integer; begin b := False; case b of True: y := 1; False: y := 2 end "
         "end.",
         "b=0 y=2"},
    };
    RunTable(cases);
}

// A function returns what was last assigned to Result or to its own name, and Exit keeps that
// value. With Result set to 1 first, F(1) exits with 1 and F(0) goes on to 2, so F(1) * 10 + F(0)
// is 12. Inside an expression `F` and `F()` are both calls.
TEST(ScriptLanguage, RoutinesAndParameters)
{
    // Each call needs its own parameters and locals: Fib(20) = 6765 comes out wrong if a nested
    // call overwrites its caller's n. Count(99) calls itself down to 0, 100 calls in total. In
    // `Add(s, s)` the const parameter u names the same variable that t changes, and 'ab' must
    // become 'abab'. A parameter may also hide a global of the same name, as x does in Id.
    const Case cases[] = {
        {"var x: Integer; function Sq(a: Integer): Integer; begin Result := a * a end; "
         "begin x := Sq(7) end.",
         "x=49"},
        {"var x: Integer; function F: Integer; begin F := 5 end; begin x := F + F() end.", "x=10"},
        {"var a, b: Integer; procedure Swap(var x, y: Integer); var t: Integer; "
         "begin t := x; x := y; y := t end; begin a := 1; b := 2; Swap(a, b) end.",
         "a=2 b=1"},
        {"var a: Integer; procedure Change(x: Integer); begin x := 100 end; "
         "begin a := 1; Change(a) end.",
         "a=1"},
        {"var s: String; procedure Add(var t: String; const u: String); begin t := t + u end; "
         "begin s := 'a'; Add(s, 'b'); Add(s, s) end.",
         "s='abab'"},
        {"var x: Integer; function Fib(n: Integer): Integer; begin if n < 2 then Result := n "
         "else Result := Fib(n - 1) + Fib(n - 2) end; begin x := Fib(20) end.",
         "x=6765"},
        {"var x: Integer; function F(n: Integer): Integer; begin Result := 1; if n > 0 then Exit; "
         "Result := 2 end; begin x := F(1) * 10 + F(0) end.",
         "x=12"},
        {"var s: String; function Rep(c: Char; n: Integer): String; var i: Integer; begin "
         "Result := ''; for i := 1 to n do Result := Result + c end; begin s := Rep('z', 3) end.",
         "s='zzz'"},
        {"var g: Integer; procedure P; begin g := g + 1 end; begin P; P(); P end.", "g=3"},
        {"var x: Integer; function F(a: Integer; b: Double; c: String): Double; begin "
         "Result := a + b + Length(c) end; begin x := Trunc(F(1, 2.5, 'abc')) end.",
         "x=6"},
        {"var r: Double; procedure P(var d: Double; i: Integer); begin d := d / i end; "
         "begin r := 1; P(r, 4) end.",
         "r=0.25"},
        {"var n: Integer; procedure Count(k: Integer); begin n := n + 1; if k > 0 then "
         "Count(k - 1) end; begin Count(99) end.",
         "n=100"},
        {"var s: String; function Twice(const t: String): String; begin Result := t + t end; "
         "begin s := Twice(Twice('ab')) end.",
         "s='abababab'"},
        {"var x: Integer; function Id(x: Integer): Integer; begin Result := x end; "
         "begin x := Id(Id(Id(3)) + Id(4)) end.",
         "x=7"},
    };
    RunTable(cases);
}

// These rows pin down var parameters as copied in at the call and copied back afterwards, not as
// shared references. With `P(x, x)` on 'a', s becomes 'a1' and t becomes 'a2' independently, and
// the later parameter is written back last, leaving 'a2'. True references would leave 'a12'.
TEST(ScriptLanguage, VarParametersAliasesAndResults)
{
    // `P(a, a[0])` fixes the order of copying back: a returns first with length 3, then a[0]
    // receives 'xe', giving '3xev'. In the reverse order the whole array would overwrite the
    // element with its old 'x'. The sort input (i * 7 + 3) mod 12 takes each value from 0 to 11
    // once, because 7 and 12 share no factor. `Swap(v[i], v[j])` may run with i = j, which must
    // leave the element as it was.
    const Case cases[] = {
        // The same variable as var and value argument: the value is read before the call.
        {"var x: String; procedure P(var s: String; t: String); begin s := s + t end; "
         "begin x := 'ab'; P(x, x) end.",
         "x='abab'"},
        {"var x: String; procedure P(var s, t: String); begin s := s + '1'; t := t + '2' end; "
         "begin x := 'a'; P(x, x) end.",
         "x='a2'"},
        {"var x, r: String; function F(var s: String): String; begin s := s + '!'; "
         "Result := s + s end; begin x := 'a'; r := F(x) + F(x) end.",
         "x='a!!' r='a!a!a!!a!!'"},
        {"var a: array of String; t: String; procedure P(var v: array of String; var e: String); "
         "begin SetLength(v, 3); v[2] := 'v'; e := e + 'e' end; begin SetLength(a, 1); "
         "a[0] := 'x'; P(a, a[0]); t := IntToStr(Length(a)) + a[0] + a[1] + a[2] end.",
         "t='3xev'"},
        {"var i, j: Integer; procedure Add(var x: Integer; d: Integer); begin x := x + d end; "
         "function Twice(var x: Integer): Integer; begin Add(x, x); Result := x end; "
         "begin i := 3; j := Twice(i) + Twice(i) end.",
         "i=12 j=18"},
        {"var s: String; k: Integer; procedure P(var t: String; n: Integer); begin if n > 0 then "
         "begin t := t + IntToStr(n); P(t, n - 1) end end; begin P(s, 5); k := Length(s) end.",
         "s='54321' k=5"},
        // Element arguments go in and come back out through their indexes.
        {"var a: array of Integer; i: Integer; s: String;\n"
         "procedure Swap(var x, y: Integer); var t: Integer; begin t := x; x := y; y := t end;\n"
         "procedure Sort(var v: array of Integer; lo, hi: Integer); var i, j, p: Integer;\n"
         "begin i := lo; j := hi; p := v[(lo + hi) div 2];\n"
         "  repeat while v[i] < p do Inc(i); while v[j] > p do Dec(j);\n"
         "    if i <= j then begin Swap(v[i], v[j]); Inc(i); Dec(j) end until i > j;\n"
         "  if lo < j then Sort(v, lo, j); if i < hi then Sort(v, i, hi) end;\n"
         "begin SetLength(a, 12); for i := 0 to 11 do a[i] := (i * 7 + 3) mod 12;\n"
         "  Sort(a, 0, 11); s := ''; for i := 0 to 11 do s := s + IntToStr(a[i]) + ' ' end.",
         "i=11 s='0 1 2 3 4 5 6 7 8 9 10 11 '"},
        {"type TR = record N: Integer; S: String; end; var r: TR; a: array[1..2] of TR;\n"
         "procedure Fill(var x: TR; n: Integer); begin x.N := n; x.S := IntToStr(n * 2) end;\n"
         "var t: String; begin Fill(r, 4); Fill(a[2], 5); t := r.S + a[2].S + IntToStr(r.N + "
         "a[2].N) end.",
         "t='8109'"},
    };
    RunTable(cases);
}

// Arrays and records are not part of the reported globals, so most programs here fold their
// contents into a plain variable, often as digits that show which element went wrong. Assignment
// copies the value, dynamic arrays included: after `b := a; b[0] := 5` the sum a[0] * 10 + b[0] is
// 15, where a shared array would give 55.
TEST(ScriptLanguage, ArraysAndRecords)
{
    // Elements added by SetLength start as zero or empty, and the row with length 4 relies on it:
    // 4 + 3 + 9 + 0 = 16. Bounds may be negative, so for -2..2 Low + High + Length adds -2 + 2 + 5
    // to a[2] = 10, making 15. `m[2][3]` and `m[2, 3]` are the same element. SetLength on a var
    // parameter must reach the caller's array, and a call result can be indexed or have a field
    // taken directly, as in `Make()[2]` and `Get(4).N`.
    const Case cases[] = {
        {"var a: array[1..3] of Integer; s: Integer; i: Integer; begin for i := 1 to 3 do "
         "a[i] := i * i; s := a[1] + a[2] + a[3] end.",
         "s=14 i=3"},
        {"var a: array[-2..2] of Integer; x: Integer; begin a[-2] := 5; a[2] := a[-2] * 2; "
         "x := a[2] + Low(a) + High(a) + Length(a) end.",
         "x=15"},
        {"var a: array of Integer; n: Integer; begin SetLength(a, 4); a[3] := 9; n := Length(a) "
         "+ High(a) + a[3] + a[0] end.",
         "n=16"},
        {"var a: array of String; s: String; begin SetLength(a, 2); a[0] := 'x'; a[1] := a[0] + "
         "'y'; s := a[1]; SetLength(a, 1); s := s + IntToStr(Length(a)) end.",
         "s='xy1'"},
        {"type TPoint = record X, Y: Integer; Name: String; end; var p, q: TPoint; s: String; "
         "begin p.X := 1; p.Y := 2; p.Name := 'p'; q := p; q.X := 10; s := p.Name + "
         "IntToStr(p.X) + IntToStr(q.X) + IntToStr(q.Y) end.",
         "s='p1102'"},
        {"var m: array[1..2, 1..3] of Integer; i, j, s: Integer; begin for i := 1 to 2 do for j "
         ":= 1 to 3 do m[i, j] := i * 10 + j; s := m[2][3] + m[1, 1] end.",
         "i=2 j=3 s=34"},
        {"type TR = record A: array[0..1] of String; end; var r: array[0..1] of TR; s: String; "
         "begin r[1].A[0] := 'q'; r[1].A[0] := r[1].A[0] + 'w'; s := r[1].A[0]; "
         "r[0] := r[1]; r[1].A[0] := ''; s := s + r[0].A[0] end.",
         "s='qwqw'"},
        {"var a, b: array of Integer; n: Integer; begin SetLength(a, 2); a[0] := 1; b := a; "
         "b[0] := 5; n := a[0] * 10 + b[0] end.",
         "n=15"},
        {"var a: array of array of Integer; n: Integer; begin SetLength(a, 2); SetLength(a[1], "
         "3); a[1][2] := 7; n := Length(a[0]) + Length(a[1]) + a[1, 2] end.",
         "n=10"},
        {"var a: array[1..3] of String; s: String; begin a[2] := 'abc'; a[2][2] := 'X'; "
         "s := a[2] + IntToStr(Length(a[2])) end.",
         "s='aXc3'"},
        {"var a: array[1..3] of Integer; i: Integer; begin i := 2; Inc(a[i]); Inc(a[i], 5); "
         "Dec(a[1]) end.",
         "i=2"},
        {"var a: array[1..2] of Integer; x: Integer; procedure Bump(var v: Integer); begin "
         "v := v + 1 end; begin Bump(a[2]); Bump(a[2]); x := a[2] end.",
         "x=2"},
        {"var a: array of Integer; x: Integer; procedure Fill(var b: array of Integer; n: "
         "Integer); var i: Integer; begin SetLength(b, n); for i := 0 to n - 1 do b[i] := i end; "
         "begin Fill(a, 5); x := a[4] + Length(a) end.",
         "x=9"},
        {"type T = array[1..2] of Integer; var a: T; x: Integer; function Make: T; begin "
         "Result[1] := 3; Result[2] := 4 end; begin a := Make; x := a[1] * a[2] + Make()[2] end.",
         "x=16"},
        {"type P = record N: Integer; end; var x: Integer; function Get(k: Integer): P; begin "
         "Result.N := k end; begin x := Get(4).N end.",
         "x=4"},
        {"var s: String; a: array[1..2] of String; procedure Up(var t: String); begin "
         "t := UpperCase(t) end; begin a[1] := 'ab'; Up(a[1]); s := 'cd'; Up(s); s := s + a[1] "
         "end.",
         "s='CDAB'"},
        {"var a: array['a'..'c'] of Integer; x: Integer; begin a['b'] := 2; x := a['b'] end.",
         "x=2"},
        {"var a: array[Boolean] of Integer; x: Integer; begin a[True] := 3; x := a[True] end.",
         "x=3"},
    };
    RunTable(cases);
}

// Inc, Abs and the other routines keep to the wrapping rules of plain arithmetic: Inc on MaxInt
// gives the lowest Integer, and Abs of that lowest value returns it unchanged because its positive
// counterpart doesn't fit in 32 bits.
TEST(ScriptLanguage, OrdinalRoutines)
{
    // Inc and Dec take an optional step, so 5 becomes 6 and then 16 in the first row. Low and High
    // accept a type name as well as a variable. Odd(-4) is tested because a negative operand has a
    // remainder of 0 or -1, so a test for a remainder equal to 1 would miss negative odd numbers.
    const Case cases[] = {
        {"var a, b: Integer; begin a := 5; Inc(a); Inc(a, 10); b := 5; Dec(b, 7) end.",
         "a=16 b=-2"},
        {"var a: Integer; begin a := MaxInt; Inc(a) end.", "a=-2147483648"},
        {"var x: Int64; begin x := 1; Inc(x, 9223372036854775807) end.", "x=-9223372036854775808"},
        {"var b: Boolean; c: Boolean; begin b := Odd(3); c := Odd(-4) end.", "b=1 c=0"},
        {"var a, b: Integer; begin a := Abs(-5); b := Abs(-2147483647 - 1) end.",
         "a=5 b=-2147483648"},
        {"var a, b: Integer; begin a := Min(3, -4); b := Max(3, -4) end.", "a=-4 b=3"},
        {"var a: Integer; begin a := Sqr(-9) end.", "a=81"},
        {"var a, b, c: Integer; begin a := Low(Byte); b := High(SmallInt); c := Ord(True) end.",
         "a=0 b=32767 c=1"},
        {"var a: Int64; begin a := High(Int64) end.", "a=9223372036854775807"},
    };
    RunTable(cases);
}

// The text that the other tables compare against follows the rules checked here. Declaration order
// decides the output, not assignment order, and a global that is never assigned still appears, as
// `after=''` does. Constants, types and a routine's locals are left out, while globals declared
// after a routine are included.
TEST(ScriptLanguage, ExportsOnlyPlainGlobalsInDeclarationOrder)
{
    // The first row places arrays and a record between plain variables, so it shows that they are
    // skipped without disturbing their neighbours. Cardinal 4000000000 must print unsigned; read
    // as a signed 32-bit value it would come out as -294967296. In the last row name2 is assigned
    // as NAME2 but reported as declared.
    const Case cases[] = {
        {"var z: Integer; a: array[1..2] of Integer; r: record x: Integer end; m: String; "
         "d: array of Double; q: Real; c: Char; b: Boolean; by: Byte; s: SmallInt; w: Word; "
         "sh: ShortInt; ca: Cardinal; i64: Int64; si: Single; "
         "begin z := -1; m := 'm'; q := 0.5; c := 'c'; b := True; by := 200; s := -3; w := 60000; "
         "sh := -100; ca := 4000000000; i64 := -5; si := 0.25 end.",
         "z=-1 m='m' q=0.5 c='c' b=1 by=200 s=-3 w=60000 sh=-100 ca=4000000000 i64=-5 si=0.25"},
        {"const K = 5; type T = Integer; var v: T; procedure P; var local: Integer; begin local := "
         "1 "
         "end; var after: String; begin P; v := K end.",
         "v=5 after=''"},
        {"var Name, name2: Integer; begin Name := 1; NAME2 := 2 end.", "Name=1 name2=2"},
    };
    RunTable(cases);
}

}  // namespace
