// The crop editor's geometry, apart from the cropper so that it can be tested alone.

/** Quarter turns after a rotation by `degrees`, as 0–3. */
export function quarterTurns(degrees: number): number {
  return (((Math.round(degrees / 90) % 4) + 4) % 4)
}

/**
 * The zoom that fits a picture into the editing area: the smaller of area height ÷
 * picture height and area width ÷ picture width, with the picture's sides swapped
 * after an odd number of quarter turns.
 */
export function fitZoom(
  area: { width: number; height: number },
  picture: { width: number; height: number },
  turns: number,
): number {
  const odd = turns % 2 === 1
  const width = odd ? picture.height : picture.width
  const height = odd ? picture.width : picture.height
  if (width <= 0 || height <= 0) return 1
  return Math.min(area.height / height, area.width / width)
}

/** The editing area's height: 90 % of the window height minus 70 pixels. */
export function editingAreaHeight(windowHeight: number): number {
  return Math.max(0, windowHeight * 0.9 - 70)
}
