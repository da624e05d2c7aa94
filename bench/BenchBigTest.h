/*
 * Builds a test document wholly in memory, with the same content on each call, because its texts
 * follow from the question index and its picture bytes from a random generator with a fixed seed.
 * MakeDocument owns that generator and passes it by reference down to PictureBytes, so each
 * picture continues the sequence where the last one stopped and differs from it. Changing the
 * order in which pictures are made therefore changes their bytes.
 */
#pragma once
// The big test the benchmarks of whole tests share: 2,000 questions in sections of 100, a
// quarter of them free answers, 200 PNG pictures of about 50 KB and 20 JPEG ones.

#include <random>
#include <string>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TextPatterns.h"
#include "mod/paper/Paper.h"
#include "tech/core/Streams.h"

namespace benchtest {

constexpr int kQuestions = 2000;
constexpr int kPngPictures = 200;
constexpr int kJpegPictures = 20;
constexpr size_t kPictureSize = 50000;

// Picture files do not compress: a header and random bytes.
inline std::string PictureBytes(bool png, std::mt19937& gen)
{
    std::string s = png ? std::string("\x89PNG\r\n\x1A\n", 8) : std::string("\xFF\xD8\xFF\xE0", 4);
    // The header counts towards the size, so a PNG gets 49,992 random bytes after its 8; each draw
    // gives only its low byte.
    while (s.size() < kPictureSize)
        s.push_back(static_cast<char>(gen()));
    return s;
}

inline void AddText(TPaper& paper, const std::string& text)
{
    paper.AddObject(std::make_unique<TTPO>(text));
}

inline void AddPicture(TPaper& paper, bool png, std::mt19937& gen)
{
    // The cast holds because the object just added is the one made here.
    auto& picture = static_cast<TGPO&>(paper.AddObject(std::make_unique<TGPO>()));
    TFastStringStream source(PictureBytes(png, gen));
    picture.SetGraphic(png ? kPngGraphicClass : kJpegGraphicClass, source);
}

inline std::unique_ptr<ToxTestDocument> MakeDocument()
{
    std::mt19937 gen(42);
    std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
    ToxSection& root = document->Test().GetSection();
    root.SetName("Большой тест");
    ToxSection* section = nullptr;
    for (int i = 0; i < kQuestions; ++i) {
        // Index 0 opens the first section, so the pointer is set before any question uses it;
        // index 1999 falls in section 20.
        if (i % 100 == 0) {
            section = &root.AddSection(std::make_unique<ToxSection>());
            section->SetName("Раздел " + std::to_string(i / 100 + 1));
        }
        const std::string number = std::to_string(i + 1);
        if (i % 4 == 3) {
            auto& question = static_cast<TSimpleQuestion&>(
                section->AddQuestion(std::make_unique<TSimpleQuestion>()));
            AddText(question.GetQuestion(), "Напишите ответ на вопрос номер " + number + ".");
            auto pattern = std::make_unique<TBasicTextPattern>();
            pattern->SetCriterionText("ответ " + number);
            pattern->SetQuality(1);
            question.GetRightAnswer().Add(std::move(pattern));
            question.SetTag(i + 1);
            continue;
        }
        auto& question =
            static_cast<TTestQuestion&>(section->AddQuestion(std::make_unique<TTestQuestion>()));
        TPaper& text = question.GetQuestion();
        AddText(text, "Какой из ответов на вопрос номер " + number + " верен?");
        if (i < kPngPictures + kJpegPictures) {
            text.AddObject(std::make_unique<TLPO>());
            AddPicture(text, i >= kJpegPictures, gen);
        }
        for (int a = 0; a < 4; ++a)
            AddText(question.AddAnswer().GetPaper(), "Вариант " + std::to_string(a + 1));
        // Remainder 3 has gone to the free answers, so the right option is one of the first three:
        // index 5 marks option 1, "Вариант 2".
        question.GetTestState().AddAnswer(i % 4);
        question.AddLabel("тема" + std::to_string(i % 10));
        question.SetTag(i + 1);
    }
    // Tags run from 1 in step with the index, so the last one given equals the question count.
    document->Test().SetLastUsedQuestionTag(kQuestions);
    return document;
}

}  // namespace benchtest
