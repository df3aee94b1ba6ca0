// The system theme (`plugin:theme|get`) and its change event.
import { invoke, listen } from './index'

export type ThemeName = 'light' | 'dark'

export const getTheme = () => invoke<ThemeName>('plugin:theme|get')

export const onThemeChanged = (handler: (theme: ThemeName) => void) => listen<ThemeName>('theme://changed', handler)
