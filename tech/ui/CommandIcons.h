#pragma once
// The pictures of commands and states: the desktop theme's icon under its standard name, or,
// where the theme has none, one drawn here. The drawn ones are lines and plain shapes in the
// palette's text colour with one accent colour, so they scale to any size and read on a dark
// palette too; a theme's picture and any other made for a light window (the bitmaps of the
// classes) have their outline made readable on the palette as it is when they are drawn
// (ReadableIcon). A new command adds its kind, its standard name and its drawing here.

#include <QIcon>

enum class TCommandIcon {
    Cut,
    Copy,
    Paste,
    Delete,
    InsertPicture,
    Save,
    Properties,
    Connect,
    Send,
    Wait,
    Receive,
    New,
    GoUp,
    GoHome,
    Refresh,
    Details,
    Print,
    Spreadsheet,
    Archive,
    Ban,
    Permit,
    Resume,
    Pause,
    Time,
    RefreshPaused,
    Back,
    Forward,
    ExpandAll,
    CollapseAll,
    GroupCounts,
    Group,
    User,
    Add,
    MoveUp,
    MoveDown,
    Clear,
    Find,
    FixPosition,
    NoRightAnswer,
    TextPattern,
    RegExp,
    ChangedOptions,
};

// The theme's icon named CommandIconName, else the drawn one; QIcon::name() is that name
// either way.
QIcon CommandIcon(TCommandIcon icon);
// Only the drawn picture (tests compare them).
QIcon DrawnCommandIcon(TCommandIcon icon);
// The icon's name in the desktop's icon naming ("edit-cut").
const char* CommandIconName(TCommandIcon icon);

// icon drawn with its outline readable on the application palette's window colour
// (ReadablePicture), the palette taken as it is at each drawing; its name is icon's.
QIcon ReadableIcon(const QIcon& icon);
