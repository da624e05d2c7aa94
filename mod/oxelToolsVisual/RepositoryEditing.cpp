/*
 * Carries out the repository editor's operations on the items alone and reports row numbers the
 * list can follow. The editor passes in its selected rows in ascending order, and the moves and
 * the deletion rely on that order. Each operation that changes the repository holds a TModifyBlock
 * for its whole length.
 */
#include "mod/oxelToolsVisual/RepositoryEditing.h"

#include <memory>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelBase/Repository.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

std::vector<int> MoveRepositoryItems(TRepository& repository, const std::vector<int>& selected,
                                     bool up)
{
    // One change of the repository, so the editor sees one step.
    const TModifyBlock block(repository);
    const int count = repository.GetItemCount();
    std::vector<int> moved = selected;
    if (up) {
        OX_ASSERT(moved.empty() || moved.front() > 0);
        // Ascending order lets each item step into a place already vacated: rows 1 and 2 become 0
        // and 1. Starting with row 2 would push its neighbour down and then move the wrong item.
        for (int& row : moved) {
            repository.MoveItem(row, row - 1);
            --row;
        }
    } else {
        OX_ASSERT(moved.empty() || moved.back() < count - 1);
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            repository.MoveItem(*it, *it + 1);
            ++*it;
        }
    }
    return moved;
}

int DeleteRepositoryItems(TRepository& repository, const std::vector<int>& selected)
{
    const TModifyBlock block(repository);
    // Deleting from the end keeps the smaller indices still to come valid.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        repository.DeleteItem(*it);
    if (selected.size() != 1)
        return -1;
    const int count = repository.GetItemCount();
    // Of five items, deleting row 4 leaves four and gives row 3; deleting the only item gives -1,
    // meaning no row.
    return selected.front() < count ? selected.front() : count - 1;
}

void EnableRepositoryItems(TRepository& repository, const std::vector<int>& selected, bool enabled)
{
    const TModifyBlock block(repository);
    for (const int row : selected)
        repository.GetItems(row).SetEnabled(enabled);
}

bool AcceptsRepositoryDrop(const TNavigatorDragObject& drag)
{
    const ToxCatalog& catalog = drag.Catalog;
    if (catalog.GetHeaderCount() == 0)
        return false;
    for (int i = 0; i < catalog.GetHeaderCount(); ++i)
        if (!AnsiSameText(catalog.GetHeaders(i).ClassName, "oxTest"))
            return false;
    return true;
}

std::vector<int> DropTestsOnRepository(TRepository& repository, const TNavigatorDragObject& drag)
{
    const TModifyBlock block(repository);
    std::vector<int> added;
    for (int i = 0; i < drag.Catalog.GetHeaderCount(); ++i) {
        const TID id = drag.Catalog.GetHeaders(i).ID;
        // Items added earlier in this loop are found too, so a test dragged twice is added once.
        if (repository.GetItemIndexByTestID(id) >= 0)
            continue;
        repository.AddItem(std::make_unique<TRepositoryItem>(id, true));
        added.push_back(repository.GetItemCount() - 1);
    }
    return added;
}

std::string RepositoryStatusText(int selectedCount, int rowCount)
{
    if (selectedCount < 2)
        return Format("Тестов: %d", rowCount);
    return Format("Выбрано тестов: %d из %d", selectedCount, rowCount);
}

void AssignRepositoryTest(TID testID, const std::string& testName, TID repositoryID)
{
    ToxAbstractTestAssigner::AssignTest(ToxAbstractTestAssigner::FindClass(kTestAssignerClass),
                                        testID, testName, repositoryID);
}
