/*
 * Works out the task manager's captions, row texts and command rules from the arguments alone.
 * TaskManagerColumns, TaskManagerRowTexts and TaskStateColumn share one column order, so a new
 * column has to be added to all three.
 */
#include "mod/oxelToolsVisual/TaskRows.h"

#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelSystem/AccountNames.h"
#include "tech/core/DateUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

bool ShowAssignerSetting(const std::string& value)
{
    return value == "1";
}

std::vector<std::string> TaskManagerColumns(bool showAssigner)
{
    std::vector<std::string> columns = {"Работа", "Тестируемые"};
    if (showAssigner)
        columns.push_back("Преподаватель");
    columns.push_back("Состояние");
    columns.push_back("Дата назначения");
    return columns;
}

std::vector<std::string> TaskManagerRowTexts(const TTaskDescriptor& task, bool showAssigner)
{
    std::vector<std::string> texts = {task.TestName, task.GetRespondentNamesAsString()};
    // The teacher's text goes in third, the place of its caption in TaskManagerColumns.
    if (showAssigner)
        texts.push_back(Format(
            "%s (%s)",
            GetShortUserName(task.AssignerLastName, task.AssignerFirstName, task.AssignerMiddleName)
                .c_str(),
            task.AssignerGroupName.c_str()));
    texts.push_back(task.Status.GetText());
    texts.push_back(FormatDateTime("d-mmm-yyyy hh:nn", task.AssignDate));
    return texts;
}

int TaskStateColumn(bool showAssigner)
{
    // The captions before it are the task, the respondents and perhaps the teacher: three with the
    // teacher, two without.
    return showAssigner ? 3 : 2;
}

bool CanSetTaskStateTo(const TTaskDescriptor* task, bool running)
{
    // A null task, meaning no selection, gets neither command.
    return task && task->Status.Active != running;
}

bool CanViewTaskResults(const TTaskDescriptor* task)
{
    return task && task->Status.Running;
}

bool IsSingleTestDrop(const TNavigatorDragObject& drag)
{
    // The count is tested first, so header 0 is read only when it exists. The class name is
    // compared without regard to case.
    return drag.Catalog.GetHeaderCount() == 1 &&
           AnsiSameText(drag.Catalog.GetHeaders(0).ClassName,
                        NiceClassName(ToxTest::StaticClass()));
}
