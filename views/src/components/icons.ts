// Outline icons (24 × 24 view box, stroke drawn in the current colour), one set for
// every recognition screen.
export const ICONS = {
  close: 'M6 6l12 12M18 6L6 18',
  trash: 'M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3',
  left: 'M15 5l-7 7 7 7',
  right: 'M9 5l7 7-7 7',
  rotateLeft: 'M4 4v6h6M4.5 10A8 8 0 1 1 6 16.5',
  rotateRight: 'M20 4v6h-6M19.5 10A8 8 0 1 0 18 16.5',
  check: 'M5 12l5 5 9-10',
  image: 'M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9.5a1.5 1.5 0 1 0 0-.01',
  upload: 'M12 16V4M7 9l5-5 5 5M4 16v4h16v-4',
  alert: 'M12 8v5M12 16.5v.01M10.3 3.9L2.6 17.5A2 2 0 0 0 4.3 20.5h15.4a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z',
  lock: 'M6 11h12v9H6zM8 11V7a4 4 0 0 1 8 0v4',
  zoomIn: 'M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM20 20l-4-4M11 8v6M8 11h6',
  zoomOut: 'M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM20 20l-4-4M8 11h6',
  fit: 'M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5',
  redo: 'M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7',
  pin: 'M9 4h6l-1 5 3 3v2H7v-2l3-3zM12 14v6',
  imageOff: 'M4 5h16v14H4zM4 4l16 16',
  copy: 'M9 9h11v11H9zM5 15H4V4h11v1',
  fileTxt: 'M6 3h9l4 4v14H6zM14 3v5h5M9 12h7M9 16h5',
  fileDocx: 'M6 3h9l4 4v14H6zM14 3v5h5M8.5 12l1.5 5 2-4 2 4 1.5-5',
  fileXlsx: 'M6 3h9l4 4v14H6zM14 3v5h5M9 12l6 6M15 12l-6 6',
  paragraph: 'M13 4v16M17 4v16M19 4h-9a4 4 0 0 0 0 8h3',
} as const

export type IconName = keyof typeof ICONS
