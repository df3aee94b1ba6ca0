// Builds the `virtual:deployment` module: the deployment values the views may know,
// taken from the deployment file at build time. The signing secret and anything not
// listed here never reach the bundle.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'

export const DEPLOYMENT_MODULE = 'virtual:deployment'
const RESOLVED_ID = '\0' + DEPLOYMENT_MODULE

/** The only keys copied into the views; each must be a text in the deployment file. */
export const VIEW_KEYS = [
  'api_base',
  'api_secondary_host',
  'tencent_secret_id',
  'xunfei_app_id',
  'tencent_host',
  'update_endpoint',
  'help_url',
  'feedback_url',
  'formula_help_url',
  'local_api_doc_url',
] as const

export type ViewDeployment = Record<(typeof VIEW_KEYS)[number], string>

/**
 * View keys a deployment file may leave out, with the value they then take. The
 * Tencent host is signed into every table request before the service names the
 * address, so the views must know it; the provider's public OCR host is the default.
 */
export const VIEW_DEFAULTS: Partial<ViewDeployment> = {
  tencent_host: 'ocr.tencentcloudapi.com',
}

export function defaultDeploymentPath(env: Record<string, string | undefined> = process.env): string {
  return env.LUMECTA_DEPLOYMENT || fileURLToPath(new URL('../../config/deployment.json', import.meta.url))
}

/** Picks the view keys out of the deployment file's text; refuses a file that lacks one. */
export function viewDeployment(text: string, source: string): ViewDeployment {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch (error) {
    throw new Error(`deployment file ${source} is not JSON: ${String(error)}`)
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new Error(`deployment file ${source} does not hold a JSON object`)
  }
  const record = parsed as Record<string, unknown>
  const picked = {} as ViewDeployment
  for (const key of VIEW_KEYS) {
    const value = record[key] ?? VIEW_DEFAULTS[key]
    if (typeof value !== 'string') throw new Error(`deployment file ${source} lacks the text value "${key}"`)
    picked[key] = value
  }
  return picked
}

export function deploymentModuleSource(values: ViewDeployment): string {
  return `export default Object.freeze(${JSON.stringify(values)})\n`
}

export function deploymentPlugin(path: string = defaultDeploymentPath()): Plugin {
  return {
    name: 'lumecta-deployment',
    resolveId(id) {
      return id === DEPLOYMENT_MODULE ? RESOLVED_ID : undefined
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined
      this.addWatchFile(path)
      return deploymentModuleSource(viewDeployment(readFileSync(path, 'utf8'), path))
    },
  }
}
