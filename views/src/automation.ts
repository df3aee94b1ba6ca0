// End-to-end tests drive some modules directly in the real app, the way a screen
// calls them. The loaders exist only in a page controlled by automation (the app
// started with --automation and driven through WebDriver); a normal start never has
// them. Each module loads lazily, from the same bundle the screens use.
const loaders = {
  recognition: () => import('@/recognition'),
  intake: () => import('@/intake'),
  transport: () => import('@/transport'),
  classifier: () => import('@/classifier'),
  quickCodes: () => import('@/screens/quick/codes'),
  classifierRuntime: () => import('@/classifier/runtime'),
} as const

export type AutomationModule = keyof typeof loaders

declare global {
  interface Window {
    __lumectaModules?: Readonly<Record<AutomationModule, () => Promise<unknown>>>
  }
}

export function installAutomationHooks(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return
  window.__lumectaModules = Object.freeze({ ...loaders })
}
