// The start of the front end in a window, in a fixed order: log, routes and error
// hooks, frame-wide helpers and notices, catalog, settings access, then the frame.
import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import type { Router } from 'vue-router'
import { windowInfo } from '@/bridge'
import { i18n, setLocale } from '@/i18n'
import { attachConsole, log } from '@/log'
import { buildRouter } from '@/router'
import { installSession } from '@/session'
import { installSettings } from '@/settings'
import App from '@/App.vue'
import { dialogs } from './dialogs'
import { installDragRegions } from './drag'
import { installErrorHooks } from './errors'
import { formatDate, hidePhone } from './format'
import { notices } from './notices'
import ScreenMask from './ScreenMask.vue'
import Sidebar from './Sidebar.vue'

declare module 'vue' {
  interface ComponentCustomProperties {
    $log: typeof log
    $notices: typeof notices
    $dialogs: typeof dialogs
    $formatDate: typeof formatDate
    $hidePhone: typeof hidePhone
  }
}

function suppressContextMenu(event: Event): void {
  event.preventDefault()
}

export interface FrontEnd {
  app: VueApp
  router: Router
}

export async function startFrontEnd(target: string | Element = '#app'): Promise<FrontEnd> {
  const info = windowInfo()
  attachConsole()

  const router = buildRouter()
  const app = createApp(App)
  app.use(createPinia())
  installErrorHooks(app, router)

  app.component('Sidebar', Sidebar)
  app.component('ScreenMask', ScreenMask)
  app.config.globalProperties.$log = log
  app.config.globalProperties.$notices = notices
  app.config.globalProperties.$dialogs = dialogs
  app.config.globalProperties.$formatDate = formatDate
  app.config.globalProperties.$hidePhone = hidePhone

  setLocale('en')
  app.use(i18n)

  installSession()
  await installSettings(info.label)

  app.use(router)
  app.mount(target)
  document.addEventListener('contextmenu', suppressContextMenu)
  installDragRegions(document)
  return { app, router }
}
