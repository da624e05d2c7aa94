#pragma once
// Fixed colours that stay readable on any palette: a colour the program fixes (a red warning,
// a green score, a blue highlight) keeps its hue and saturation, and only its lightness moves,
// as little as needed, until it stands out enough from the background it is drawn on. On the
// light palettes the colours were chosen for they mostly come back unchanged; on a dark one
// they come out lighter.

#include <QColor>

class QImage;
class QWidget;

// The contrast ratio of two colours by their relative luminance, 1 (same) to 21 (black on
// white).
double ContrastRatio(const QColor& a, const QColor& b);

// Enough contrast for text.
inline constexpr double kReadableContrast = 4.5;
// Enough for the lines of a picture.
inline constexpr double kPictureContrast = 3.0;

// fixed, with its lightness moved towards white on a dark background and towards black on a
// light one until its contrast with background reaches minimum; the nearest lightness that
// does. The extreme of that direction when none does. A colour with alpha is first laid over
// background (taken as opaque) and measured as it is seen; the result is always opaque.
QColor ReadableColour(const QColor& fixed, const QColor& background,
                      double minimum = kReadableContrast);

// Gives widget's text (window, button and field text) the fixed colour made readable on the
// widget's background (Button for a push or tool button; Base for a widget that draws on a
// field's background, such as a line edit; else what is painted under it: a background filled
// by it or an ancestor, a tab page's pane, a group box's inside, the window), and keeps it so
// when the palette or the parent changes. An invalid colour returns the text to the palette's own.
// Main thread only.
void SetFixedTextColour(QWidget& widget, const QColor& fixed);

// picture, drawn for a light window, as it reads on background: on a dark background each
// pixel of its outline (an opaque one beside the transparent ground or the edge) that stands
// out less than kPictureContrast moved in lightness as ReadableColour does, to text contrast, so
// black lines come out light; on a light background the picture as it is.
QImage ReadablePicture(const QImage& picture, const QColor& background);
