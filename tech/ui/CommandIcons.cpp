/*
 * Gives each command icon a picture, taken from the desktop's icon theme when that has the icon's
 * name and drawn in code otherwise. The drawings are made on a 16 by 16 grid by Draw, which hands
 * what it does not know to DrawResultIcon; TDrawnIconEngine scales that grid to the wanted size
 * and picks the colours from the application palette at paint time. A theme's picture goes through
 * TReadableIconEngine instead, which adapts it to the window colour and caches the result.
 * CommandIcon chooses between the two ways, and the QIcon it returns owns the engine.
 */
#include "tech/ui/CommandIcons.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOption>
#include <QTransform>
#include <algorithm>

#include "tech/ui/ReadableColour.h"

namespace {

// One row of the table that CommandIconName searches: an icon and the name a theme is asked for.
struct TIconInfo {
    TCommandIcon Icon;
    const char* Name;
};

// The names may repeat (GoUp and MoveUp share "go-up", Pause and RefreshPaused share
// "media-playback-pause"), so the table is read from icon to name and cannot be turned round. A
// new icon needs a row here and a case in Draw or DrawResultIcon; without the case its drawing
// stays blank.
constexpr TIconInfo kIcons[] = {
    {TCommandIcon::Cut, "edit-cut"},
    {TCommandIcon::Copy, "edit-copy"},
    {TCommandIcon::Paste, "edit-paste"},
    {TCommandIcon::Delete, "edit-delete"},
    {TCommandIcon::InsertPicture, "insert-image"},
    {TCommandIcon::Save, "document-save"},
    {TCommandIcon::Properties, "document-properties"},
    {TCommandIcon::Connect, "network-wired"},
    {TCommandIcon::Send, "network-transmit"},
    {TCommandIcon::Wait, "network-idle"},
    {TCommandIcon::Receive, "network-receive"},
    {TCommandIcon::New, "document-new"},
    {TCommandIcon::GoUp, "go-up"},
    {TCommandIcon::GoHome, "go-home"},
    {TCommandIcon::Refresh, "view-refresh"},
    {TCommandIcon::Details, "document-preview"},
    {TCommandIcon::Print, "document-print"},
    {TCommandIcon::Spreadsheet, "x-office-spreadsheet"},
    {TCommandIcon::Archive, "archive-insert"},
    {TCommandIcon::Ban, "action-unavailable"},
    {TCommandIcon::Permit, "object-unlocked"},
    {TCommandIcon::Resume, "media-playback-start"},
    {TCommandIcon::Pause, "media-playback-pause"},
    {TCommandIcon::Time, "chronometer"},
    {TCommandIcon::RefreshPaused, "media-playback-pause"},
    {TCommandIcon::Back, "go-previous"},
    {TCommandIcon::Forward, "go-next"},
    {TCommandIcon::ExpandAll, "list-add"},
    {TCommandIcon::CollapseAll, "list-remove"},
    {TCommandIcon::GroupCounts, "format-list-ordered"},
    {TCommandIcon::Group, "system-users"},
    {TCommandIcon::User, "avatar-default"},
    {TCommandIcon::Add, "list-add"},
    {TCommandIcon::MoveUp, "go-up"},
    {TCommandIcon::MoveDown, "go-down"},
    {TCommandIcon::Clear, "edit-clear"},
    {TCommandIcon::Find, "edit-find"},
    {TCommandIcon::FixPosition, "object-locked"},
    {TCommandIcon::NoRightAnswer, "answer-none"},
    {TCommandIcon::TextPattern, "insert-text"},
    {TCommandIcon::RegExp, "regular-expression"},
    {TCommandIcon::ChangedOptions, "document-properties-changed"},
};

// Accents that read on a light and on a dark palette alike: blue, red and green stand out
// 3:1 from both a light and a dark window, so a picture of them alone reads; amber is too
// light for a light window and is drawn inside a line.
const QColor kBlue(0x3A, 0x7B, 0xD5);
const QColor kRed(0xE0, 0x48, 0x48);
const QColor kGreen(0x3A, 0x98, 0x46);
const QColor kAmber(0xE0, 0xA8, 0x2E);

// The colours of one drawing: the palette's text and base, the accents greyed when disabled.
struct TInk {
    QColor Line;
    QColor Paper;
    bool Disabled;
    // Disabled colours keep their brightness but lose their hue, and alpha 140 of 255 lets about
    // 45% of the background through. kBlue (58, 123, 213) gives qGray = (58*11 + 123*16 + 213*5) /
    // 32 = 114, so it becomes the grey (114, 114, 114). A later lighter() on the result still
    // gives a grey.
    QColor Accent(const QColor& c) const
    {
        if (!Disabled)
            return c;
        const int g = qGray(c.rgb());
        return QColor(g, g, g, 140);
    }
};

// Widths are in grid units and grow with the painter's scale: 1.2 is 2.4 pixels on a 32 pixel
// icon. The round caps reach half a width past a line's end points, which is why strokes keep some
// distance from the grid's edges at 0 and 16.
QPen Pen(const QColor& c, double width = 1.2)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The bar stays at the bottom in both directions, so the down arrow is the up arrow mirrored
// within the space above the bar, y becoming 13.5 - y: the tip goes from 1.5 to 12. Mirroring over
// the whole grid, as StraightArrow does, would run the tip into the bar.
void Arrow(QPainter& p, const TInk& ink, bool up)
{
    // A thick arrow over a bar: up leaves the computer, down comes in.
    QPainterPath arrow;
    if (up) {
        arrow.moveTo(8, 1.5);
        arrow.lineTo(13.5, 7.5);
        arrow.lineTo(10, 7.5);
        arrow.lineTo(10, 12);
        arrow.lineTo(6, 12);
        arrow.lineTo(6, 7.5);
        arrow.lineTo(2.5, 7.5);
    } else {
        arrow.moveTo(8, 12);
        arrow.lineTo(13.5, 6);
        arrow.lineTo(10, 6);
        arrow.lineTo(10, 1.5);
        arrow.lineTo(6, 1.5);
        arrow.lineTo(6, 6);
        arrow.lineTo(2.5, 6);
    }
    arrow.closeSubpath();
    p.setPen(Pen(ink.Line, 0.8));
    p.setBrush(ink.Accent(up ? kBlue : kGreen));
    p.drawPath(arrow);
    p.setPen(Pen(ink.Line, 1.6));
    p.drawLine(QPointF(2.5, 14.3), QPointF(13.5, 14.3));
}

// A plain thick arrow up or down.
void StraightArrow(QPainter& p, const TInk& ink, bool up)
{
    QPainterPath arrow;
    arrow.moveTo(8, 1.5);
    arrow.lineTo(13, 6.5);
    arrow.lineTo(10, 6.5);
    arrow.lineTo(10, 14.5);
    arrow.lineTo(6, 14.5);
    arrow.lineTo(6, 6.5);
    arrow.lineTo(3, 6.5);
    arrow.closeSubpath();
    // Maps y to 16 - y and leaves x alone, so the tip moves from 1.5 to 14.5 and the tail from
    // 14.5 to 1.5. The path is mapped rather than the painter, whose transform stays as it was.
    if (!up)
        arrow = QTransform(1, 0, 0, -1, 0, 16).map(arrow);
    p.setPen(Pen(ink.Line, 0.8));
    p.setBrush(ink.Accent(kGreen));
    p.drawPath(arrow);
}

// Head and shoulders, the head's centre at x.
void Person(QPainter& p, const TInk& ink, double x, const QColor& accent)
{
    p.setPen(Pen(ink.Line, 0.8));
    p.setBrush(ink.Accent(accent));
    p.drawEllipse(QPointF(x, 5), 2.6, 2.6);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so 0 to 180 *
    // 16 is the upper half of the ellipse. The box's centre is at y = 13.3, where the chord closes
    // the shoulders with a flat line.
    p.drawChord(QRectF(x - 4.5, 8.8, 9, 9), 0, 180 * 16);
}

// A sheet with lines of text.
void Sheet(QPainter& p, const TInk& ink, const QRectF& r)
{
    p.setPen(Pen(ink.Line));
    p.setBrush(ink.Paper);
    p.drawRect(r);
    // Rows are 2.5 apart and stop short of the lower edge by more than 1 unit. For the Details
    // sheet (top 1.5, height 12, bottom 13.5) they fall at 4, 6.5, 9 and 11.5; the next, 14, is
    // past the limit of 12.5. A sheet of height 3.5 or less gets no rows.
    for (double y = r.top() + 2.5; y < r.bottom() - 1; y += 2.5)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// A box with a plus or a minus: groups opened or closed.
void SignBox(QPainter& p, const TInk& ink, bool plus)
{
    p.setPen(Pen(ink.Line));
    p.setBrush(ink.Paper);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.setPen(Pen(ink.Accent(kBlue), 2));
    p.drawLine(QPointF(5, 8), QPointF(11, 8));
    if (plus)
        p.drawLine(QPointF(8, 5), QPointF(8, 11));
}

// The drawings of the result windows' commands.
void DrawResultIcon(QPainter& p, TCommandIcon icon, const TInk& ink)
{
    switch (icon) {
    case TCommandIcon::Details:
        // A sheet under a magnifying glass.
        Sheet(p, ink, QRectF(1.5, 1.5, 9, 12));
        p.setPen(Pen(ink.Line, 1.8));
        // The handle comes before the lens because the lens covers its inner end: (11, 11) lies
        // 2.83 from the lens centre (9, 9), inside the radius of 3.
        p.drawLine(QPointF(11, 11), QPointF(14.5, 14.5));
        p.setPen(Pen(ink.Line, 1.2));
        p.setBrush(ink.Accent(kBlue).lighter(160));
        p.drawEllipse(QPointF(9, 9), 3, 3);
        break;
    case TCommandIcon::Print:
        // A printer with a sheet coming out.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        // Painted from back to front: the body hides the lower edge of this sheet, and the sheet
        // coming out then lies over the body.
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(ink.Accent(kBlue).lighter(140));
        p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1, 1);
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(4.5, 10, 7, 4.5));
        p.setBrush(ink.Accent(kGreen));
        p.drawEllipse(QPointF(12.3, 8), 0.8, 0.8);
        break;
    case TCommandIcon::Spreadsheet:
        // A grid with a green header row.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(ink.Accent(kGreen));
        p.drawRect(QRectF(1.5, 2.5, 13, 3));
        // The lines cut the grid into thirds: 13 wide from x = 1.5 puts them near 5.8 and 10.2.
        // The rows divide what is left below the header, from 5.5 to 13.5, near 8.2 and 10.9. They
        // come after the header's fill, which would hide the column lines in it.
        for (double x : {5.8, 10.2})
            p.drawLine(QPointF(x, 2.5), QPointF(x, 13.5));
        for (double y : {8.2, 10.9})
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
        break;
    case TCommandIcon::Archive:
        // A box with its lid and a handle slot.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kAmber));
        p.drawRect(QRectF(2.5, 6, 11, 8.5));
        p.drawRect(QRectF(1.5, 3, 13, 3));
        p.setPen(Pen(ink.Line, 1.6));
        p.drawLine(QPointF(6.5, 9), QPointF(9.5, 9));
        break;
    case TCommandIcon::Ban:
        // A no-entry sign.
        p.setPen(Pen(ink.Accent(kRed), 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6, 6);
        // The ends lie on the circle: at 45 degrees a radius of 6 reaches 6 * 0.707 = 4.2 each way
        // from the centre 8, giving 3.8 and 12.2.
        p.drawLine(QPointF(3.8, 12.2), QPointF(12.2, 3.8));
        break;
    case TCommandIcon::Permit:
        // A green tick.
        p.setPen(Pen(ink.Accent(kGreen), 2.6));
        p.drawLine(QPointF(2.5, 8.5), QPointF(6.5, 12.5));
        p.drawLine(QPointF(6.5, 12.5), QPointF(13.5, 3.5));
        break;
    // The braces are needed because the case declares a path: without them the jump to a later
    // case label would pass its initialisation, which C++ rejects. The other cases that declare
    // paths have them for the same reason.
    case TCommandIcon::Resume: {
        // A play triangle.
        QPainterPath play;
        play.moveTo(4, 2.5);
        play.lineTo(13, 8);
        play.lineTo(4, 13.5);
        play.closeSubpath();
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kGreen));
        p.drawPath(play);
        break;
    }
    case TCommandIcon::Time:
        // A clock face.
        p.setPen(Pen(ink.Line, 1.3));
        p.setBrush(ink.Paper);
        p.drawEllipse(QPointF(8, 8.5), 6, 6);
        p.setPen(Pen(ink.Accent(kBlue), 1.6));
        p.drawLine(QPointF(8, 8.5), QPointF(8, 4.5));
        p.drawLine(QPointF(8, 8.5), QPointF(11, 10));
        break;
    case TCommandIcon::Refresh:
    case TCommandIcon::Pause:
    case TCommandIcon::RefreshPaused: {
        // Two arrows chasing each other round, or a pause sign.
        if (icon != TCommandIcon::Refresh) {
            // Both pause icons get the same picture, two bars placed evenly about x = 8. The break
            // below leaves the switch, so the arrows are drawn for Refresh alone.
            p.setPen(Pen(ink.Line, 0.8));
            p.setBrush(ink.Accent(kAmber));
            p.drawRect(QRectF(3.5, 2.5, 3, 11));
            p.drawRect(QRectF(9.5, 2.5, 3, 11));
            break;
        }
        p.setPen(Pen(ink.Accent(kGreen), 1.8));
        p.setBrush(Qt::NoBrush);
        // The arcs run from 30 to 180 degrees and from 210 to 360, leaving two gaps of 30 degrees
        // opposite each other that keep the arrows apart.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
        p.setPen(Pen(ink.Accent(kGreen), 1.4));
        p.setBrush(ink.Accent(kGreen));
        QPainterPath heads;
        // The second head is the first turned half round the centre (8, 8), each point (x, y)
        // becoming (16 - x, 16 - y): (12.8, 1.8) gives (3.2, 14.2). Changing one head means
        // changing the other by the same rule.
        heads.moveTo(12.8, 1.8);
        heads.lineTo(13.5, 6.2);
        heads.lineTo(9.4, 4.6);
        heads.closeSubpath();
        heads.moveTo(3.2, 14.2);
        heads.lineTo(2.5, 9.8);
        heads.lineTo(6.6, 11.4);
        heads.closeSubpath();
        p.drawPath(heads);
        break;
    }
    case TCommandIcon::Back:
    case TCommandIcon::Forward: {
        QPainterPath arrow;
        // The points describe the arrow to the left. For Forward x becomes 16 - x, which moves the
        // tip from 1.5 to 14.5 and leaves the heights alone.
        arrow.moveTo(1.5, 8);
        arrow.lineTo(7.5, 2.5);
        arrow.lineTo(7.5, 5.8);
        arrow.lineTo(14.5, 5.8);
        arrow.lineTo(14.5, 10.2);
        arrow.lineTo(7.5, 10.2);
        arrow.lineTo(7.5, 13.5);
        arrow.closeSubpath();
        if (icon == TCommandIcon::Forward)  // the same arrow, pointing right
            arrow = QTransform(-1, 0, 0, 1, 16, 0).map(arrow);
        p.setPen(Pen(ink.Line, 0.8));
        p.setBrush(ink.Accent(kBlue));
        p.drawPath(arrow);
        break;
    }
    case TCommandIcon::ExpandAll:
        SignBox(p, ink, true);
        break;
    case TCommandIcon::CollapseAll:
        SignBox(p, ink, false);
        break;
    case TCommandIcon::GroupCounts:
        // Group rows, each with a count mark at its right.
        for (double y : {3.5, 8.0, 12.5}) {
            // The pen has to be set again in each pass, since the mark of the row before left it
            // at NoPen and the line would not show.
            p.setPen(Pen(ink.Line, 1.4));
            p.drawLine(QPointF(1.5, y), QPointF(8.5, y));
            p.setPen(Qt::NoPen);
            p.setBrush(ink.Accent(kBlue));
            // The mark is 3.6 high and starts 1.8 above y, so it is centred on its row's line.
            p.drawRoundedRect(QRectF(10, y - 1.8, 5, 3.6), 1.2, 1.2);
        }
        break;
    default:
        break;
    }
}

// Draws one icon on the 16 by 16 grid, y growing downwards; the caller has already set the scale
// and takes care of restoring the painter. Later shapes cover earlier ones, so the order of calls
// within a case is part of the picture.
void Draw(QPainter& p, TCommandIcon icon, const TInk& ink)
{
    switch (icon) {
    case TCommandIcon::Cut:
        // Scissors: two blades crossing above two rings.
        p.setPen(Pen(ink.Line, 1.4));
        // The blades swap sides on the way up, from x = 5.8 to 11.5 and from 10.2 to 4.5, so they
        // cross at x = 8. The rings are drawn after them and overlap their lower ends.
        p.drawLine(QPointF(5.8, 10.2), QPointF(11.5, 1.5));
        p.drawLine(QPointF(10.2, 10.2), QPointF(4.5, 1.5));
        p.setPen(Pen(ink.Accent(kRed), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(4.6, 12.4), 2.2, 2.2);
        p.drawEllipse(QPointF(11.4, 12.4), 2.2, 2.2);
        break;
    case TCommandIcon::Copy:
        // Two sheets, the copy in front.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(1.5, 1.5, 8, 10));
        // The front sheet is filled, so it hides the corner of the one behind it. Lightening after
        // Accent keeps the fill grey when the icon is disabled.
        p.setBrush(ink.Accent(kBlue).lighter(160));
        p.drawRect(QRectF(6.5, 4.5, 8, 10));
        p.drawLine(QPointF(8.5, 8), QPointF(12.5, 8));
        p.drawLine(QPointF(8.5, 11), QPointF(12.5, 11));
        break;
    case TCommandIcon::Paste:
        // A clipboard with a sheet on it.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kAmber));
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 12.5), 1, 1);
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(4.5, 5.5, 7, 8));
        p.drawLine(QPointF(6, 8.5), QPointF(10, 8.5));
        p.drawLine(QPointF(6, 11), QPointF(10, 11));
        p.setBrush(ink.Line);
        // The clip comes last because it lies over the board's upper edge, half above it and half
        // below.
        p.drawRoundedRect(QRectF(5.5, 1, 5, 2.5), 0.8, 0.8);
        break;
    case TCommandIcon::Delete:
        // A red cross.
        p.setPen(Pen(ink.Accent(kRed), 2.6));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case TCommandIcon::InsertPicture: {
        // A picture (hill and sun) with a plus: a picture goes in.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(1.5, 4.5, 11, 10));
        // NoPen holds for the sun and the hill, which therefore have no outline; the frame was
        // drawn before with a line of its own.
        p.setPen(Qt::NoPen);
        p.setBrush(ink.Accent(kAmber));
        p.drawEllipse(QPointF(5, 7.8), 1.5, 1.5);
        QPainterPath hill;
        hill.moveTo(2, 14);
        hill.lineTo(6.5, 9.5);
        hill.lineTo(9, 12);
        hill.lineTo(10.5, 10.5);
        hill.lineTo(12, 14);
        hill.closeSubpath();
        p.setBrush(ink.Accent(kGreen));
        p.drawPath(hill);
        p.setPen(Pen(ink.Accent(kBlue), 2));
        // The plus is centred on (13, 3.5), over the frame's upper right corner at (12.5, 4.5),
        // and has to follow the picture so as not to be covered by it.
        p.drawLine(QPointF(13, 0.8), QPointF(13, 6.2));
        p.drawLine(QPointF(10.3, 3.5), QPointF(15.7, 3.5));
        break;
    }
    case TCommandIcon::Save:
        // A floppy disk: body, label, shutter.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kBlue));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1, 1);
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(4, 1.5, 8, 5));
        p.setBrush(ink.Line);
        p.drawRect(QRectF(9, 2.5, 1.8, 3));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(3.5, 9, 9, 5.5));
        break;
    case TCommandIcon::Properties:
        // A sheet of named values: a dot and a line per row.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(2.5, 1.5, 11, 13));
        for (double y : {4.5, 8.0, 11.5}) {
            // Dots have no outline and lines need a pen, so the pen switches twice in each row.
            p.setPen(Qt::NoPen);
            p.setBrush(ink.Accent(kBlue));
            p.drawEllipse(QPointF(5, y), 1.1, 1.1);
            p.setPen(Pen(ink.Line));
            p.drawLine(QPointF(7.2, y), QPointF(11.5, y));
        }
        break;
    case TCommandIcon::Connect:
        // Two computers joined by a cable.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kBlue).lighter(150));
        p.drawRect(QRectF(0.8, 2, 5.5, 4.5));
        p.drawRect(QRectF(9.7, 2, 5.5, 4.5));
        p.drawLine(QPointF(3.5, 6.5), QPointF(3.5, 11));
        p.drawLine(QPointF(12.5, 6.5), QPointF(12.5, 11));
        p.setPen(Pen(ink.Accent(kGreen), 1.6));
        p.drawLine(QPointF(3.5, 11), QPointF(12.5, 11));
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kGreen));
        // The knot is drawn after the cable, whose middle it covers.
        p.drawEllipse(QPointF(8, 11), 1.6, 1.6);
        break;
    case TCommandIcon::Send:
        Arrow(p, ink, true);
        break;
    case TCommandIcon::Receive:
        Arrow(p, ink, false);
        break;
    case TCommandIcon::Wait: {
        // An hourglass.
        QPainterPath glass;
        glass.moveTo(3.5, 1.5);
        glass.lineTo(12.5, 1.5);
        glass.lineTo(8.8, 8);
        glass.lineTo(12.5, 14.5);
        glass.lineTo(3.5, 14.5);
        glass.lineTo(7.2, 8);
        glass.closeSubpath();
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawPath(glass);
        // Two separate triangles in one path: the pile below with its tip at 10.5, and the sand
        // left above narrowing to 6.8, just over the neck at y = 8. Neither overlaps the other, so
        // one fill serves both.
        QPainterPath sand;
        sand.moveTo(4.8, 13.8);
        sand.lineTo(11.2, 13.8);
        sand.lineTo(8, 10.5);
        sand.closeSubpath();
        sand.moveTo(5.6, 3.5);
        sand.lineTo(10.4, 3.5);
        sand.lineTo(8, 6.8);
        sand.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(ink.Accent(kAmber));
        p.drawPath(sand);
        p.setPen(Pen(ink.Line, 1.6));
        // The caps follow the glass to cover its upper and lower edges. With a width of 1.6 the
        // upper one fills y from 0.4 to 2, still within the grid.
        p.drawLine(QPointF(2.5, 1.2), QPointF(13.5, 1.2));
        p.drawLine(QPointF(2.5, 14.8), QPointF(13.5, 14.8));
        break;
    }
    case TCommandIcon::New:
        // A sheet with a folded corner and a star of lines: something new.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawPolygon(QPolygonF({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}}));
        p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 4.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(12.5, 4.5));
        p.setPen(Pen(ink.Accent(kAmber), 1.6));
        p.drawLine(QPointF(8, 7), QPointF(8, 12));
        p.drawLine(QPointF(5.5, 9.5), QPointF(10.5, 9.5));
        break;
    case TCommandIcon::GoUp:
    case TCommandIcon::MoveUp:
        // An arrow up: out of a folder's level, or a row one place higher.
        StraightArrow(p, ink, true);
        break;
    case TCommandIcon::MoveDown:
        StraightArrow(p, ink, false);
        break;
    case TCommandIcon::Add:
        // A green plus.
        p.setPen(Pen(ink.Accent(kGreen), 3));
        p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
        break;
    case TCommandIcon::Clear: {
        // A broom: a handle and a fanned head sweeping.
        p.setPen(Pen(ink.Line, 1.6));
        // The handle's lower end lies inside the head, which is filled afterwards and hides it.
        p.drawLine(QPointF(13.5, 1.5), QPointF(7.5, 8.5));
        p.setPen(Pen(ink.Line, 0.8));
        p.setBrush(ink.Accent(kAmber));
        p.drawPolygon(QPolygonF({{6, 7}, {9.5, 10}, {6.5, 14.5}, {1.5, 12.5}}));
        break;
    }
    case TCommandIcon::GoHome: {
        // A house.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kRed));
        p.drawPolygon(QPolygonF({{8, 1.5}, {14.5, 7.5}, {1.5, 7.5}}));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(3.5, 7.5, 9, 7));
        p.setBrush(ink.Accent(kBlue));
        p.drawRect(QRectF(6.8, 10, 2.6, 4.5));
        break;
    }
    case TCommandIcon::Group:
        // Two people, the nearer one over the other's shoulder.
        Person(p, ink, 10.8, kGreen);
        Person(p, ink, 5.2, kBlue);
        break;
    case TCommandIcon::User:
        Person(p, ink, 8, kBlue);
        break;
    case TCommandIcon::Find:
        // A magnifying glass.
        p.setPen(Pen(ink.Line, 2.2));
        p.drawLine(QPointF(10, 10), QPointF(14.2, 14.2));
        p.setPen(Pen(ink.Line, 1.2));
        p.setBrush(ink.Accent(kBlue).lighter(160));
        p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
        break;
    case TCommandIcon::FixPosition:
        // A closed padlock.
        p.setPen(Pen(ink.Line, 1.6));
        p.setBrush(Qt::NoBrush);
        // The upper half of an ellipse centred on (8, 5.5) ends at x = 4.5 and 11.5; the two lines
        // carry those ends down to the body's top edge at 7.5.
        p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Accent(kAmber));
        p.drawRect(QRectF(2.5, 7.5, 11, 7));
        break;
    case TCommandIcon::NoRightAnswer:
        // An empty answer box crossed out.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.setPen(Pen(ink.Accent(kRed), 2));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    case TCommandIcon::TextPattern:
        // Lines of text with the caret after the last word.
        p.setPen(Pen(ink.Line, 1.6));
        p.drawLine(QPointF(2, 4), QPointF(14, 4));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        p.drawLine(QPointF(2, 12), QPointF(8, 12));
        p.setPen(Pen(ink.Accent(kBlue), 1.6));
        p.drawLine(QPointF(11, 10), QPointF(11, 14.5));
        break;
    case TCommandIcon::RegExp: {
        // ".*": a dot and a star.
        p.setPen(Qt::NoPen);
        p.setBrush(ink.Line);
        p.drawEllipse(QPointF(3.5, 12.5), 1.6, 1.6);
        p.setPen(Pen(ink.Accent(kBlue), 1.6));
        // Each line makes two opposite arms, so turns of 0, 60 and 120 degrees give a star of six;
        // a turn of 180 would repeat the first line.
        for (int k = 0; k < 3; ++k) {
            QTransform t;
            // A point is turned first and moved second, although the calls stand the other way
            // round, so the star turns about its own centre (10.5, 6). For k = 1 the point (0, -4)
            // turns to (3.46, -2) and lands at (13.96, 4).
            t.translate(10.5, 6);
            t.rotate(60.0 * k);
            p.drawLine(t.map(QPointF(0, -4)), t.map(QPointF(0, 4)));
        }
        break;
    }
    case TCommandIcon::ChangedOptions:
        // The properties' sheet with an amber mark: settings other than the usual ones.
        p.setPen(Pen(ink.Line));
        p.setBrush(ink.Paper);
        p.drawRect(QRectF(2.5, 1.5, 11, 13));
        for (double y : {4.5, 8.0, 11.5}) {
            p.setPen(Pen(ink.Line));
            p.drawLine(QPointF(5, y), QPointF(9, y));
        }
        p.setPen(Pen(ink.Line, 0.8));
        p.setBrush(ink.Accent(kAmber));
        // The mark starts at x = 8.3 and is drawn last, so it covers the end of the lowest row,
        // which runs to 9, and the sheet's lower right corner.
        p.drawEllipse(QPointF(11.5, 11.5), 3.2, 3.2);
        break;
    default:
        DrawResultIcon(p, icon, ink);
        break;
    }
}

// Paints the drawing at any size and pixel ratio.
class TDrawnIconEngine : public QIconEngine {
public:
    explicit TDrawnIconEngine(TCommandIcon icon) : icon_(icon) {}

    // The palette is read at each call, so a changed palette shows at the next paint without
    // making the icon anew. Only Disabled looks different; the other modes share one picture.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const QPalette palette = QGuiApplication::palette();
        const bool disabled = mode == QIcon::Disabled;
        // Only the line colour comes from the disabled palette; the paper stays the active Base
        // colour.
        const TInk ink{
            palette.color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText),
            palette.color(QPalette::Active, QPalette::Base), disabled};
        const int side = std::min(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The drawing stays square and is centred in what is left over. In a rectangle of 32 by 20
        // the side is 20, the shift 6 across and 0 down, and the scale 20 / 16 = 1.25. Moving
        // comes before scaling so that the shift counts in the caller's units, not in grid units.
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 16.0, side / 16.0);
        Draw(*painter, icon_, ink);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined, so it must be cleared before a drawing that leaves
        // parts of the grid untouched.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    // QIcon asks in device pixels already: drawn there, never scaled up from a small one.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }
    // A drawing has no sizes of its own, so whatever is asked for is available.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TDrawnIconEngine(icon_); }
    QString key() const override { return QStringLiteral("oxel-drawn"); }
    QString iconName() override { return QString::fromLatin1(CommandIconName(icon_)); }

private:
    TCommandIcon icon_;
};

// Another icon's picture with its outline made readable on the palette (ReadablePicture);
// the other modes are made from it as the style makes them of any picture.
class TReadableIconEngine : public QIconEngine {
public:
    explicit TReadableIconEngine(const QIcon& source) : source_(source) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The picture is fetched in device pixels to stay sharp: a 24 by 24 rectangle on a device
        // of ratio 2 asks for 48 by 48. The ratio is then set on a local copy, which leaves the
        // cached pixmap as it was.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap pixmap = scaledPixmap(rect.size() * scale, mode, state, scale);
        pixmap.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, pixmap);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // size is in device pixels already.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        const QPalette palette = QGuiApplication::palette();
        const QColor window = palette.color(QPalette::Active, QPalette::Window);
        // The window colour is part of the key, so a changed palette makes new pictures instead of
        // finding those made for the old one. A normal 24 by 24 picture, state Off, on a white
        // window has the key "24x24/0/1/#ffffff".
        const QString key = QString::number(size.width()) + "x" + QString::number(size.height()) +
                            "/" + QString::number(mode) + "/" + QString::number(state) + "/" +
                            window.name();
        if (const auto found = cache_.constFind(key); found != cache_.constEnd())
            return *found;
        // QIcon takes a logical size and the ratio apart, so the device size is divided back: 48
        // at ratio 2 is 24. The test keeps a ratio of 0 from dividing.
        const QSize logical = scale > 0 ? size / scale : size;
        // The source is asked for its Normal picture whatever the mode, so the outline is adapted
        // before any dimming; the style then makes the mode from the readable result.
        QPixmap picture = source_.pixmap(logical, scale, QIcon::Normal, state);
        picture = QPixmap::fromImage(ReadablePicture(picture.toImage(), window));
        if (mode != QIcon::Normal)
            if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
                QStyleOption option;
                option.palette = palette;
                picture = app->style()->generatedIconPixmap(mode, picture, &option);
            }
        // The cache is emptied whole rather than entry by entry: with 16 pictures held, the next
        // new key clears them and starts again with one. This also disposes of the pictures for
        // earlier window colours.
        if (cache_.size() >= kCacheSize)
            cache_.clear();
        cache_.insert(key, picture);
        return picture;
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return source_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return source_.availableSizes(mode, state);
    }
    // The copy shares the source icon but starts with an empty cache.
    QIconEngine* clone() const override { return new TReadableIconEngine(source_); }
    QString key() const override { return QStringLiteral("oxel-readable"); }
    QString iconName() override { return source_.name(); }

private:
    static constexpr int kCacheSize = 16;  // the sizes and modes of one icon on a palette
    QIcon source_;
    QHash<QString, QPixmap> cache_;
};

}  // namespace

// Returns the first match in kIcons, as a literal that lives as long as the program, or an empty
// string for an icon without a row, never null.
const char* CommandIconName(TCommandIcon icon)
{
    for (const TIconInfo& i : kIcons)
        if (i.Icon == icon)
            return i.Name;
    return "";
}

// The QIcon takes ownership of the engine, so nothing here deletes it.
QIcon DrawnCommandIcon(TCommandIcon icon)
{
    return QIcon(new TDrawnIconEngine(icon));
}

QIcon CommandIcon(TCommandIcon icon)
{
    const QString name = QString::fromLatin1(CommandIconName(icon));
    // A theme's pictures are often dark lines for a light window, whatever the palette.
    return QIcon::hasThemeIcon(name) ? ReadableIcon(QIcon::fromTheme(name))
                                     : DrawnCommandIcon(icon);
}

// A null icon stays null. Wrapped in an engine it would no longer report itself as null, and a
// caller's isNull test would take it for a picture.
QIcon ReadableIcon(const QIcon& icon)
{
    return icon.isNull() ? QIcon() : QIcon(new TReadableIconEngine(icon));
}
