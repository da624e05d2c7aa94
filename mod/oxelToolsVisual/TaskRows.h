#pragma once
// What the task manager and the task list decide without a screen: the manager's columns and
// row texts, the state commands on offer, and which dragged objects make an assignment.

#include <string>
#include <vector>

class TNavigatorDragObject;
class TTaskDescriptor;

// "ShowAssigner" of section "ui.TaskManager": the teacher's column only for exactly "1".
bool ShowAssignerSetting(const std::string& value);

std::vector<std::string> TaskManagerColumns(bool showAssigner);
// The texts of a task's row, one per column of TaskManagerColumns.
std::vector<std::string> TaskManagerRowTexts(const TTaskDescriptor& task, bool showAssigner);
// The index of "Состояние".
int TaskStateColumn(bool showAssigner);

// Start (running true) or pause (false) is on offer while the task is not yet meant to be so.
bool CanSetTaskStateTo(const TTaskDescriptor* task, bool running);
// The live view opens while the task's service runs.
bool CanViewTaskResults(const TTaskDescriptor* task);

// Exactly one test dragged out of a navigator.
bool IsSingleTestDrop(const TNavigatorDragObject& drag);
