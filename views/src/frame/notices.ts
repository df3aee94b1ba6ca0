// Transient notices. Each window keeps one top and one bottom container, made on first
// use; a centred notice gets a layer of its own so that centred notices stack on top of
// each other at the window's centre, the newest uppermost.

export type NoticeType = 'success' | 'error' | 'info' | 'warning' | 'default'
export type NoticePosition = 'top-right' | 'top' | 'top-left' | 'bottom-right' | 'bottom' | 'bottom-left' | 'center'

export interface Notice {
  message: string
  type?: NoticeType
  position?: NoticePosition
  duration?: number
  dismissible?: boolean
  /** Runs when the user clicks the notice away. */
  onClose?: () => void
}

export type NoticeOverrides = Omit<Notice, 'message' | 'type'>

export const NOTICE_COLOURS: Readonly<Record<NoticeType, string>> = {
  success: '#28a745',
  info: '#17a2b8',
  warning: '#ffc107',
  error: '#dc3545',
  default: '#343a40',
}

/** Fade-in and fade-out time; a closed notice leaves the page this long after it starts to fade. */
export const NOTICE_FADE_MS = 150
export const CLEAR_EVENT = 'toast.clear'

export interface NoticeDefaults {
  position: NoticePosition
  duration: number
}

let containers: { top?: HTMLElement; bottom?: HTMLElement } = {}

function container(edge: 'top' | 'bottom'): HTMLElement {
  const existing = containers[edge]
  if (existing && existing.isConnected) return existing
  const element = document.createElement('div')
  element.className = `notice-container notice-container-${edge}`
  Object.assign(element.style, {
    position: 'fixed',
    left: '0',
    right: '0',
    [edge]: '0',
    display: 'flex',
    flexDirection: edge === 'top' ? 'column' : 'column-reverse',
    padding: '12px',
    gap: '8px',
    pointerEvents: 'none',
    zIndex: '10000',
  })
  document.body.appendChild(element)
  containers[edge] = element
  return element
}

function centreLayer(): HTMLElement {
  const layer = document.createElement('div')
  layer.className = 'notice-layer-center'
  Object.assign(layer.style, {
    position: 'fixed',
    inset: '0',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    pointerEvents: 'none',
    zIndex: '10001',
  })
  document.body.appendChild(layer)
  return layer
}

function alignment(position: NoticePosition): string {
  if (position.endsWith('-right')) return 'flex-end'
  if (position.endsWith('-left')) return 'flex-start'
  return 'center'
}

function entering(position: NoticePosition): string {
  if (position.startsWith('top')) return 'translateY(-12px)'
  if (position.startsWith('bottom')) return 'translateY(12px)'
  return 'none'
}

export function createNotices(defaults: NoticeDefaults = { position: 'center', duration: 1000 }) {
  function open(notice: Notice | string): HTMLElement {
    const full: Notice = typeof notice === 'string' ? { message: notice } : notice
    const type = full.type ?? 'success'
    const position = full.position ?? defaults.position
    const duration = full.duration ?? defaults.duration
    const dismissible = full.dismissible ?? true

    const element = document.createElement('div')
    element.className = `notice notice-${type}`
    element.setAttribute('role', 'status')
    element.dataset.position = position
    element.textContent = full.message
    Object.assign(element.style, {
      alignSelf: alignment(position),
      background: NOTICE_COLOURS[type],
      color: '#fff',
      padding: '8px 16px',
      borderRadius: '4px',
      fontSize: '14px',
      maxWidth: '80vw',
      pointerEvents: 'auto',
      cursor: dismissible ? 'pointer' : 'default',
      opacity: '0',
      transform: entering(position),
      transition: `opacity ${NOTICE_FADE_MS / 1000}s, transform ${NOTICE_FADE_MS / 1000}s`,
    })

    let layer: HTMLElement | undefined
    if (position === 'center') {
      layer = centreLayer()
      layer.appendChild(element)
    } else {
      const parent = container(position.startsWith('top') ? 'top' : 'bottom')
      parent.insertBefore(element, parent.firstChild)
    }
    requestAnimationFrame(() => {
      element.style.opacity = '0.92'
      element.style.transform = 'none'
    })

    let closed = false
    const close = () => {
      if (closed) return
      closed = true
      clearTimeout(timer)
      window.removeEventListener(CLEAR_EVENT, close)
      element.style.opacity = '0'
      element.style.transform = entering(position)
      setTimeout(() => {
        element.remove()
        layer?.remove()
      }, NOTICE_FADE_MS)
    }
    const timer = setTimeout(close, duration)
    window.addEventListener(CLEAR_EVENT, close)
    if (dismissible) {
      element.addEventListener('click', () => {
        if (closed) return
        full.onClose?.()
        close()
      })
    }
    return element
  }

  const of =
    (type: NoticeType) =>
    (message: string, overrides: NoticeOverrides = {}) =>
      open({ ...overrides, message, type })

  return {
    open,
    success: of('success'),
    error: of('error'),
    info: of('info'),
    warning: of('warning'),
    default: of('default'),
    /** Closes every open notice of the window. */
    clear: () => {
      window.dispatchEvent(new Event(CLEAR_EVENT))
    },
  }
}

export type Notices = ReturnType<typeof createNotices>

/** Forgets the containers; for a page whose body was replaced (tests). */
export function resetNoticeContainers(): void {
  containers = {}
}

/** The window's notices with the frame-wide defaults: centred, one second. */
export const notices = createNotices()
