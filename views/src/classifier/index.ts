// The quick window's image classifier: proposes one of seven content classes for a picture.
//
//   const classifier = await loadClassifier()          // once per view, in the background
//   const { labels, scores } = await classifyImage(dataUrl)
//
// `loadClassifier` loads TensorFlow.js and the model only when first called and keeps them for
// the life of the page; every later call returns the same classifier.
import type { Classification } from './classes'
import type { ClassifierPixels, ImageClassifier } from './runtime'

export * from './classes'
export type { ClassifierPixels, ImageClassifier } from './runtime'

/** Where the app's asset server serves the model. */
export const MODEL_URL = '/models/image-classifier/model.json'

let loading: Promise<ImageClassifier> | null = null

/** Loads the model once per page. A failed load is remembered: classifying then fails with its reason. */
export function loadClassifier(): Promise<ImageClassifier> {
  loading ??= import('./runtime').then((runtime) => runtime.createClassifier(MODEL_URL))
  return loading
}

/** Decodes a picture given as a data URL (or any URL the page may load). */
export function decodePicture(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => {
      if (image.naturalWidth > 0 && image.naturalHeight > 0) resolve(image)
      else reject(new Error('The picture is empty and cannot be classified.'))
    }
    image.onerror = () => reject(new Error('The picture could not be read.'))
    image.src = src
  })
}

/** Classifies a decoded picture with the loaded model; fails when the model could not be loaded. */
export async function classifyPixels(pixels: ClassifierPixels): Promise<Classification> {
  let classifier: ImageClassifier
  try {
    classifier = await loadClassifier()
  } catch (error) {
    throw new Error(`The image classifier is not available: ${error instanceof Error ? error.message : String(error)}`)
  }
  return classifier.classify(pixels)
}

/** Decodes and classifies a picture given as a data URL. */
export async function classifyImage(dataUrl: string): Promise<Classification> {
  const [classifier, image] = await Promise.all([
    loadClassifier().catch((error: unknown) => {
      throw new Error(`The image classifier is not available: ${error instanceof Error ? error.message : String(error)}`)
    }),
    decodePicture(dataUrl),
  ])
  return classifier.classify(image)
}
