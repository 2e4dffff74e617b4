#pragma once

#include <QByteArray>

namespace blackboard {

class ShapeList;

// The board as an SVG drawing, made from its list of shapes: a line, circle, rectangle or point
// element for each shape, in the order they lie on the board, over the base image (as a PNG)
// once shapes have been folded into it. Coordinates are the board's pixels, strokes one pixel
// wide along the pixels the board paints, so the drawing rendered at its size looks like the
// board.
namespace BoardSvg {

QByteArray write(const ShapeList &shapes);

} // namespace BoardSvg

} // namespace blackboard
