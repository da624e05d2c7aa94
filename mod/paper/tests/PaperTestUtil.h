#pragma once
// Helpers shared by the paper tests: building papers from a compact description and
// describing them back, an observer that counts, and hand-written bags of older formats.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "mod/paper/Paper.h"
#include "tech/bag/Bag.h"

class TCountingObserver : public IOnNotify {
public:
    void OnNotify(TObject&) override { ++Count; }
    int Count = 0;
};

inline std::unique_ptr<TGPO> MakePicture(const std::string& bytes = "\x89PNG\r\n\x1a\npixels",
                                         const std::string& className = kPngGraphicClass)
{
    auto picture = std::make_unique<TGPO>();
    TFastStringStream stream(bytes);
    picture->SetGraphic(className, stream);
    return picture;
}

// Builds a paper from a description: "|" a line break, "#" a picture, any other piece of
// text between them a text run; "a|#b" is run "a", break, picture, run "b".
inline void BuildPaper(TPaper& paper, const std::string& description)
{
    std::string run;
    auto flush = [&] {
        if (!run.empty())
            paper.AddObject(std::make_unique<TTPO>(run));
        run.clear();
    };
    for (const char c : description) {
        if (c == '|') {
            flush();
            paper.AddObject(std::make_unique<TLPO>());
        } else if (c == '#') {
            flush();
            paper.AddObject(MakePicture());
        } else {
            run += c;
        }
    }
    flush();
}

// The reverse of BuildPaper, with runs in brackets so that neighbouring runs show: "[a]|#[b]".
inline std::string DescribePaper(const TPaper& paper)
{
    std::string out;
    for (int i = 0; i < paper.GetObjectCount(); ++i) {
        const TPaperObject& obj = paper.GetObjects(i);
        if (const auto* run = dynamic_cast<const TTPO*>(&obj))
            out += "[" + run->Text() + "]";
        else if (dynamic_cast<const TLPO*>(&obj))
            out += "|";
        else
            out += "#";
    }
    return out;
}

// A bag written by hand: the writer callback fills it.
inline std::string WriteBag(const std::string& formatName,
                            const std::function<void(TBagWriter&)>& fill)
{
    TFastMemoryStream stream;
    TBagWriter writer(stream, formatName);
    fill(writer);
    writer.Commit();
    return stream.ToString();
}

// A nested object bag with the paper-object level and the class level formats.
inline void WriteNested(TBagWriter& parent, const std::string& formatName, const std::string& name,
                        const std::function<void(TBagWriter&)>& fill)
{
    std::unique_ptr<TBagWriter> nested = parent.WriteObject(formatName, name);
    fill(*nested);
    nested->Commit();
}

inline void WriteTextRun(TBagWriter& parent, const std::string& formatName, const std::string& name,
                         const std::string& text)
{
    WriteNested(parent, formatName, name, [&](TBagWriter& w) {
        w.WriteFormat(1);
        w.WriteFormat(1);
        w.WriteString(text, "Text");
    });
}

// The message of the exception that fn raises; empty when it raises none.
template <class E = Exception, class F>
std::string MessageOf(F&& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.Message();
    }
    return std::string();
}
