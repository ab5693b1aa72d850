// Stands in for the markup kit of the dialogs (a small XAML-like language) and its global image
// manager: a document is parsed into an element tree, measured for an available size, arranged and
// drawn on a device context. Elements: StackPanel, WrapPanel, Grid (with Grid.ColumnDefinitions and
// Grid.RowDefinitions), Border, TextBlock with Run, Bold, Italic, Underline, Hyperlink, LineBreak and
// inline Image; Image (Source = a command id of the image manager), Ellipse, Rectangle. Attributes: Margin,
// Padding, Width, Height, FontSize (pixels at 96 dpi), Foreground, Background, Fill, Stroke,
// HorizontalAlignment, VerticalAlignment, Orientation, TextWrapping, BorderThickness, BorderBrush, Tag.
// Colours are names or "#RRGGBB"/"#AARRGGBB", always opaque. Attributes may follow one another without a
// blank, and a repeated attribute takes its last value. UI thread only.
#pragma once

#include <string>

#include "win_window.h"

namespace platform::markup {

class Element;

// The document's root element, or null when the text is not one well-formed element of the language
// (an unknown element, a tag left open, an unknown entity, text outside the root). Caller owns it.
Element* Parse(const std::wstring& text);
void Release(Element* element);

// The size the element wants within width x height pixels (0 x 0 for null).
SIZE Measure(Element* element, int width, int height);
// Measures the element for the rectangle, arranges it there and draws it on the context.
void Render(Element* element, HDC dc, const RECT& rect);
// The Tag of the hyperlink drawn at the point by the last Render (its text without a Tag); empty
// when there is none.
std::wstring HyperlinkAt(Element* element, POINT point);

// The image manager: the bitmap's pixels under the command id, scaled to size (0 x 0: its own size).
// False for a null bitmap.
bool SetImage(UINT commandId, HBITMAP bitmap, SIZE size);
bool HasImage(UINT commandId);
void RemoveAllImages();

}  // namespace platform::markup
