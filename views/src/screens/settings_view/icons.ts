// The outline icons of the settings, login and permissions screens, drawn on a 24-unit
// grid with round 1.8-unit strokes so they sit with the rest of the app's line icons.
export const ICONS = {
  general: 'M4 6h16M4 12h16M4 18h16M8 4v4M16 10v4M11 16v4',
  quick: 'M13 3 5 14h6l-1 7 8-11h-6z',
  about: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v6M12 7.5v.5',
  user: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c1.5-4 4.5-6 8-6s6.5 2 8 6',
  refresh: 'M20 11a8 8 0 0 0-14.6-4.5M4 4v4h4M4 13a8 8 0 0 0 14.6 4.5M20 20v-4h-4',
  language: 'M4 5h9M8.5 3v2M6 5c.5 3 3 6 6 7M11 5c-.5 3-3 6-6 8M13 21l4-10 4 10M14.5 17.5h5',
  power: 'M12 3v8M7 6.5a7 7 0 1 0 10 0',
  offline: 'M3 3l18 18M8.5 8.5A6 6 0 0 0 7 18h10M12 6a6 6 0 0 1 6 6 4 4 0 0 1 2.5 3.5',
  text: 'M5 6V4h14v2M12 4v16M9 20h6',
  server: 'M4 4h16v6H4zM4 14h16v6H4zM8 7h.01M8 17h.01',
  address: 'M12 21s-7-6-7-11a7 7 0 0 1 14 0c0 5-7 11-7 11zM12 12a2 2 0 1 0 0-4 2 2 0 0 0 0 4z',
  port: 'M8 3v4M16 3v4M6 7h12v5a6 6 0 0 1-12 0zM12 18v3',
  key: 'M8 15a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM12 11h9M18 11v3M21 11v2',
  keyboard: 'M3 7h18v11H3zM7 11h.01M11 11h.01M15 11h.01M8 15h8',
  window: 'M3 5h18v14H3zM3 9h18',
  capture: 'M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M9 12h6M12 9v6',
  loading: 'M12 3a9 9 0 1 0 9 9',
  tip: 'M4 5h16v11H9l-5 4z',
  classify: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  popup: 'M4 4h12v12H4zM20 8v12H8',
  copy: 'M8 8h12v12H8zM4 16V4h12',
  file: 'M6 3h8l4 4v14H6zM14 3v4h4',
  help: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 1-1 1.7M12 16.5v.5',
  feedback: 'M4 4h16v12h-7l-5 4v-4H4zM8 9h8M8 12h5',
  update: 'M12 3v12M7 10l5 5 5-5M5 21h14',
  external: 'M14 4h6v6M20 4l-9 9M18 14v6H4V6h6',
} as const

export type IconName = keyof typeof ICONS
