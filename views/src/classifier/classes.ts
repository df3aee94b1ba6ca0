// The classifier's fixed class list and the pure parts of a classification: the crop box and
// the ordering of the scores. No TensorFlow.js here, so screens can import it cheaply.

/** Output index -> class name, in the model's (alphabetical) order. */
export const CLASSIFIER_CLASSES = ['barcode', 'idcardbg', 'idcardfg', 'latex', 'qrcode', 'table', 'text'] as const
export type ClassifierClass = (typeof CLASSIFIER_CLASSES)[number]

/** The model's square input side in pixels. */
export const INPUT_SIZE = 224

/** Class names and probabilities, both ordered by falling probability. */
export interface Classification {
  labels: ClassifierClass[]
  scores: number[]
}

/**
 * The square box centred on a picture whose side is the picture's longer side, as
 * [top, left, bottom, right] relative to the picture (0 = top or left edge, 1 = bottom or
 * right edge). The part of the box outside the picture becomes mid-grey in the model input.
 */
export function cropBox(height: number, width: number): [number, number, number, number] {
  if (width > height) {
    const c = Math.ceil(0.5 * (height - width))
    return [c / height, 0, (c + width) / height, 1]
  }
  const c = Math.ceil(0.5 * (width - height))
  return [0, c / width, 1, (c + height) / width]
}

/** Orders the seven probabilities by falling value; equal values keep the class-list order. */
export function rankClasses(probabilities: ArrayLike<number>): Classification {
  if (probabilities.length !== CLASSIFIER_CLASSES.length) {
    throw new Error(`The image classifier gave ${probabilities.length} scores instead of ${CLASSIFIER_CLASSES.length}.`)
  }
  const order = CLASSIFIER_CLASSES.map((_, i) => i)
  // Array.prototype.sort is stable, so ties stay in index order.
  order.sort((a, b) => probabilities[b] - probabilities[a])
  return { labels: order.map((i) => CLASSIFIER_CLASSES[i]), scores: order.map((i) => probabilities[i]) }
}

/** The quick window's content class for a classification: identity cards are text. */
export function quickClass(result: Classification): 'barcode' | 'latex' | 'qrcode' | 'table' | 'text' {
  const top = result.labels[0]
  if (top === undefined || top === 'idcardbg' || top === 'idcardfg') return 'text'
  return top
}
