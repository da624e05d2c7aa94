// The results viewer on 100,000 archived answers (10 works x 100 respondents x 100 questions,
// about a tenth not answered): loading the works into the container, and building the pages
// "Тестируемые (по работам)", "Вопросы", "Ответы (по вопросам)" (each view filled and sorted),
// "Вопрос / Тестируемый" (the result matrices) and "По вопросам" (the result matrices and their
// correlations), each next to a std::sort of the same 100,000 answers by (work, SID, ordinal)
// in the same run.
//
// Usage: bench_results [-works 10] [-respondents 100] [-questions 100]

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/ArcReport.h"
#include "mod/oxelResults/ArchiveLayouts.h"
#include "mod/oxelResults/CorrMatrix.h"
#include "mod/oxelResults/ResultMatrix.h"
#include "tech/core/ProcessUtils.h"

namespace {

using TSteady = std::chrono::steady_clock;

// Converts to fractional milliseconds, so short steps do not round to zero.
double Ms(TSteady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Builds one complete work: header, respondents, and one answer for each pair of respondent and
// question. Everything random comes from the shared generator, so a work's content also depends on
// the works built before it.
std::unique_ptr<ToxArcTest> MakeWork(TID id, int respondents, int questions, std::mt19937& random)
{
    static const char* const lastNames[] = {"Иванов", "Петров",   "Сидоров", "Кузнецов", "Смирнов",
                                            "Попов",  "Васильев", "Соколов", "Михайлов", "Новиков"};
    auto w = std::make_unique<ToxArcTest>();
    w->ID = id;
    w->Name = "Работа " + std::to_string(id);
    ToxArcHeader& h = w->Header();
    // The works share three tests: IDs 1, 4, 7 and 10 all belong to test 1001 and carry the same
    // test name.
    h.TestID = 1000 + id % 3;
    h.TestName = "Тест " + std::to_string(id % 3);
    h.LaunchDate = 46000 + static_cast<double>(id);
    // This header takes index 0 and the five added next take indexes 1 to 5, which is what the
    // question headers below rely on.
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Раздел", -1));
    for (int s = 0; s < 5; ++s)
        h.SectionHeaders.push_back(
            std::make_unique<ToxArcSectionHeader>("Подраздел " + std::to_string(s), 0));
    // The questions are dealt out in turn over sections 1 to 5: q = 7 goes to section 1 + 7 % 5 =
    // 3. None is put directly into section 0.
    for (int q = 0; q < questions; ++q)
        h.QuestionHeaders.push_back(
            std::make_unique<ToxArcQuestionHeader>(q + 1, "TestQuestion", 1 + q % 5));
    for (int r = 0; r < respondents; ++r) {
        auto u = std::make_unique<ToxArcUser>();
        // SIDs run from 1 in each work, so the same SIDs come back in all works, and the views
        // that group by respondent have something to combine.
        u->SID = r + 1;
        u->LastName = lastNames[random() % 10];
        u->FirstName = "Имя" + std::to_string(random() % 50);
        u->GroupName = "Группа " + std::to_string(r % 5);
        u->GroupSID = r % 5 + 1;
        // Each respondent is registered a thousandth of a day, about 86 seconds, after the
        // previous one, so the dates within a work differ.
        u->RegDate = h.LaunchDate + r / 1000.0;
        u->Mark = std::to_string(2 + random() % 4);
        w->Users.push_back(std::move(u));
    }
    // Answers arrive out of order, as a work keeps them.
    std::vector<std::pair<int, int>> slots;
    for (int r = 0; r < respondents; ++r)
        for (int q = 0; q < questions; ++q)
            slots.emplace_back(r, q);
    // Mixes the complete list of pairs, so each pair still occurs exactly once and only the order
    // of arrival is random.
    std::shuffle(slots.begin(), slots.end(), random);
    for (auto [r, q] : slots) {
        auto i = std::make_unique<ToxArcItem>();
        i->SID = r + 1;
        i->Ordinal = q;
        // Gives each respondent the questions in a different order. With 100 questions, 7 shares
        // no factor with the count, so a respondent meets every question exactly once: q = 20, r =
        // 3 gives 143 % 100 = 43. A count divisible by 7 would repeat questions.
        i->BaseIndex = static_cast<int32_t>((q * 7 + r) % questions);
        i->Weight = 1 + q % 3;
        // About one answer in ten gets -1, the mark for not answered. The rest get 0, 0.25, 0.5,
        // 0.75 or 1.
        i->PartRight = random() % 10 == 0 ? -1 : static_cast<float>(random() % 5) / 4;
        // The title follows BaseIndex and not the ordinal, so the same question has the same title
        // for all respondents.
        i->Title = "Вопрос " + std::to_string(i->BaseIndex + 1);
        w->Items.push_back(std::move(i));
    }
    return w;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    std::setlocale(LC_NUMERIC, "C");
    int works = 10, respondents = 100, questions = 100;
    // Arguments are read in pairs; a last name without a value and unknown names are skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-works"))
            works = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-respondents"))
            respondents = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-questions"))
            questions = std::atoi(argv[i + 1]);
    }
    // One seeded generator serves both the data and the anchor's shuffle, so repeated runs work on
    // the same answers.
    std::mt19937 random(5);
    std::vector<std::unique_ptr<ToxArcTest>> stored;
    for (int w = 0; w < works; ++w)
        stored.push_back(MakeWork(w + 1, respondents, questions, random));

    // Declared after the stored works, so the container is destroyed before them.
    ToxArcContainer container;
    auto start = TSteady::now();
    for (auto& w : stored)
        container.AddWork(*w);
    const double load = Ms(TSteady::now() - start);

    // The anchor: the same answers shuffled and sorted by their keys.
    std::vector<const ToxArcItem*> answers;
    for (const auto& i : container.Items)
        answers.push_back(i.get());
    // Removes the order the container's items already have, so the anchor measures a sort of
    // unordered input. Only the pointers move; the container is untouched.
    std::shuffle(answers.begin(), answers.end(), random);
    start = TSteady::now();
    std::sort(answers.begin(), answers.end(), [](const ToxArcItem* a, const ToxArcItem* b) {
        return CompareArchivedAnswers(*a, *b) < 0;
    });
    // The floor keeps the ratios below finite when a very small run sorts in no measurable time.
    const double anchor = std::max(Ms(TSteady::now() - start), 0.001);

    std::printf("answers %zu, std::sort anchor %.1f ms\n", container.Items.size(), anchor);
    std::printf("%-28s %10.1f ms  x%.1f\n", "load into the container", load, load / anchor);
    const auto layouts = BuildDefaultLayouts();
    // Looks a layout up by its exact name and returns a reference into layouts, which must stay
    // alive while it is used. A missing name aborts the run, since there would be nothing to
    // measure.
    auto find = [&](const char* name) -> const TArchiveProcessorLayout& {
        for (const auto& l : layouts)
            if (l->Name == name)
                return *l;
        std::abort();
    };
    for (const char* name : {"Тестируемые (по работам)", "Вопросы", "Ответы (по вопросам)"}) {
        // The cast to a reference throws if the named layout is of another kind, so a changed
        // default layout cannot be measured by mistake.
        const auto& layout = dynamic_cast<const TReportArchiveProcessorLayout&>(find(name));
        start = TSteady::now();
        auto view = CreateReportView(container, false);
        AddReportLayoutView(*view, layout, false);
        std::vector<std::unique_ptr<ToxAggArcItem>> rows;
        FillReportView(*view, container, layout, rows);
        // The display order is asked for inside the timed span so that the sorting is counted
        // together with the filling.
        const size_t shown = view->RecordsInDisplayOrder().size();
        const double ms = Ms(TSteady::now() - start);
        std::printf("%-28s %10.1f ms  x%.1f  (%zu rows)\n", name, ms, ms / anchor, shown);
    }
    {
        const auto& l =
            dynamic_cast<const TResultMatrixArchiveProcessorLayout&>(find("Вопрос / Тестируемый"));
        start = TSteady::now();
        // Grouping, fields and summing modes all come from the default layout, so the figure is
        // for the page as it is configured there.
        const auto m = BuildResultMatrices(container, l.GroupingField, l.ColumnField, l.RowField,
                                           l.StatField, l.ColumnSummingMode, l.RowSummingMode);
        const double ms = Ms(TSteady::now() - start);
        std::printf("%-28s %10.1f ms  x%.1f  (%zu matrices)\n", "Вопрос / Тестируемый", ms,
                    ms / anchor, m.size());
    }
    {
        const auto& l = dynamic_cast<const TCorrMatrixArchiveProcessorLayout&>(find("По вопросам"));
        start = TSteady::now();
        // Unlike the page above, this passes 0 as the column summing mode, while the row mode
        // still comes from the layout and is also handed to the correlation step.
        const auto m = BuildResultMatrices(container, l.GroupingField, l.ColumnField, l.RowField,
                                           l.StatField, 0, l.RowSummingMode);
        std::vector<TCorrMatrix> corr;
        // One correlation matrix is computed for each result matrix, and the time covers both
        // steps.
        for (const auto& r : m)
            corr.push_back(ComputeCorrMatrix(*r, l.RowSummingMode != 0, l.MinCommonValueCount,
                                             l.TotalCorrelationsOnly));
        const double ms = Ms(TSteady::now() - start);
        std::printf("%-28s %10.1f ms  x%.1f  (%zu matrices)\n", "По вопросам", ms, ms / anchor,
                    corr.size());
    }
    return 0;
}
