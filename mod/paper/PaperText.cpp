// The text operations of a paper: plain and clipboard text, setting, appending, search and
// replace.

#include "mod/paper/Paper.h"

#include <string_view>

#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

enum class TKind { None, Text, Break, Picture };

TKind KindOf(const TPaperObject& obj)
{
    if (dynamic_cast<const TTPO*>(&obj))
        return TKind::Text;
    if (dynamic_cast<const TLPO*>(&obj))
        return TKind::Break;
    return TKind::Picture;
}

// Lines as a string list splits text: CR, LF and CR LF end a line; a final line end adds no
// empty line, and the empty text has no lines.
std::vector<std::string> SplitLines(std::string_view s)
{
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.emplace_back(s.substr(start, i - start));
        ++i;
        if (c == '\r' && i < s.size() && s[i] == '\n')
            ++i;
        start = i;
    }
    if (start < s.size())
        lines.emplace_back(s.substr(start));
    return lines;
}

}  // namespace

std::string TPaper::GetText() const
{
    std::string text;
    for (const auto& obj : objects_)
        text += obj->GetText();
    return text;
}

std::string TPaper::GetPlainText() const
{
    std::string text;
    TKind previous = TKind::None;
    for (const auto& obj : objects_) {
        const TKind kind = KindOf(*obj);
        if (kind == TKind::Text)
            text += static_cast<const TTPO&>(*obj).Text();
        else if (kind != previous)
            text += kind == TKind::Break ? " " : "...";
        previous = kind;
    }
    return text;
}

std::string TPaper::GetClipboardText() const
{
    std::string text;
    bool pendingSpace = false;  // a picture stands for a space only before more text
    for (const auto& obj : objects_) {
        switch (KindOf(*obj)) {
        case TKind::Text:
            if (pendingSpace)
                text.push_back(' ');
            text += static_cast<const TTPO&>(*obj).Text();
            pendingSpace = false;
            break;
        case TKind::Break:
            text.append("\r\n", 2);
            pendingSpace = false;
            break;
        default:
            pendingSpace = true;
            break;
        }
    }
    return text;
}

void TPaper::SetText(const std::string& s)
{
    TPaperUpdate block(*this);
    Clear();
    std::string piece;
    // Text from elsewhere ends its lines with CR LF, LF or CR: each is one break.
    for (size_t i = 0; i < s.size(); ++i) {
        const auto code = static_cast<unsigned char>(s[i]);
        if (code == '\r' || code == '\n') {
            if (!piece.empty())
                AddObject(std::make_unique<TTPO>(piece));
            AddObject(std::make_unique<TLPO>());
            piece.clear();
            if (code == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        } else if (code >= 32) {
            piece += s[i];
        }
    }
    if (!piece.empty())
        AddObject(std::make_unique<TTPO>(piece));
}

void TPaper::AppendText(const std::string& s)
{
    TPaperUpdate block(*this);
    auto* last = objects_.empty() ? nullptr : dynamic_cast<TTPO*>(objects_.back().get());
    if (last)
        last->SetText(last->Text() + s);
    else
        AddObject(std::make_unique<TTPO>(s));
}

void TPaper::FindText(const std::string& s, std::vector<int>& hits) const
{
    if (s.empty())
        return;
    // Upper-casing keeps every character's byte length, so byte offsets carry over.
    const std::string pattern = AnsiUpperCase(s);
    int base = 0;
    for (const auto& obj : objects_) {
        if (const auto* run = dynamic_cast<const TTPO*>(obj.get())) {
            const std::string text = AnsiUpperCase(run->Text());
            const std::string_view view(text);
            size_t counted = 0;  // bytes whose characters are in chars
            int chars = 0;
            for (size_t at = view.find(pattern); at != std::string_view::npos;
                 at = view.find(pattern, at + pattern.size())) {
                chars += static_cast<int>(Utf8Length(view.substr(counted, at - counted)));
                counted = at;
                hits.push_back(base + chars);
            }
        }
        base += obj->GetLength();
    }
}

int TPaper::ReplaceText(const std::string& oldText, const std::string& newText)
{
    // Every text holds the empty string everywhere: nothing sensible to replace.
    if (oldText.empty())
        return 0;
    TPaperUpdate block(*this);
    int total = 0;
    int i = 0;
    while (i < GetObjectCount()) {
        auto* run = dynamic_cast<TTPO*>(objects_[static_cast<size_t>(i)].get());
        if (!run) {
            ++i;
            continue;
        }
        int count = 0;
        const std::string text = StringReplaceCount(run->Text(), oldText, newText, count, false);
        if (count == 0) {
            ++i;
            continue;
        }
        total += count;
        const std::vector<std::string> lines = SplitLines(text);
        if (lines.size() == 1 && !lines[0].empty()) {
            run->SetText(lines[0]);
            ++i;
            continue;
        }
        Delete(i);
        for (size_t k = 0; k < lines.size(); ++k) {
            if (k > 0)
                Insert(std::make_unique<TLPO>(), i++);
            if (!lines[k].empty())
                Insert(std::make_unique<TTPO>(lines[k]), i++);
        }
    }
    return total;
}
