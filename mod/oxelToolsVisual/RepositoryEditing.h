#pragma once
// What the repository editor does to its repository, decided without a screen: rows and items
// share one order, so each operation changes the items and gives back the rows to select.

#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"

class TRepository;
class TNavigatorDragObject;

// The caption of an item whose test the store no longer has.
inline constexpr char kMissingTestName[] = "<тест не найден>";

// Moves every selected item (rows ascending) one place up or down: upwards from the first
// selected to the last, downwards from the last to the first, so non-adjacent rows keep their
// order. The first (last) row must not be among them. Returns the selected rows afterwards.
std::vector<int> MoveRepositoryItems(TRepository& repository, const std::vector<int>& selected,
                                     bool up);

// Removes the selected items (rows ascending), last first, and gives the row to select then:
// with one row selected the same index, or the new last row past the end; -1 otherwise.
int DeleteRepositoryItems(TRepository& repository, const std::vector<int>& selected);

// Sets the enabled flag of the selected items.
void EnableRepositoryItems(TRepository& repository, const std::vector<int>& selected, bool enabled);

// A drag the editor takes: a non-empty catalog of tests only (class compared without case).
bool AcceptsRepositoryDrop(const TNavigatorDragObject& drag);
// Adds each dragged test not yet in the repository as an enabled item at the end; the rows of
// the new items.
std::vector<int> DropTestsOnRepository(TRepository& repository, const TNavigatorDragObject& drag);

// "Тестов: %d" with fewer than two rows selected, else "Выбрано тестов: %d из %d".
std::string RepositoryStatusText(int selectedCount, int rowCount);

// Runs the assignment dialog that "Назначить..." opens, found by its registry name; its
// absence raises the registry's "Can't find class" error.
void AssignRepositoryTest(TID testID, const std::string& testName, TID repositoryID);
