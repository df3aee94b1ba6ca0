// What the frame hands to every view: log access, notices, message boxes and dialogs,
// the overlay helper, the formatting helpers, the shared view state and the theme.
export { log } from '@/log'
export { notices, createNotices, type Notice, type NoticeType, type NoticePosition } from './notices'
export { dialogs, message } from './dialogs'
export { afterOpen, beforeClose } from './overlay'
export { formatDate, hidePhone } from './format'
export { useViewStore } from './state'
export { theme } from './theme'
export { writeText as copyText } from '@/bridge/clipboard'
