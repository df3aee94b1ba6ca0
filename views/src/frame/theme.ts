// Light or dark, following the system.
import { ref } from 'vue'
import { getTheme, onThemeChanged, type ThemeName } from '@/bridge/theme'

export const theme = ref<ThemeName>('light')

/** Asks the window for its theme, then follows every change; a failed request keeps "light". */
export async function followTheme(): Promise<() => void> {
  const stop = onThemeChanged((next) => {
    if ((next === 'light' || next === 'dark') && next !== theme.value) theme.value = next
  })
  try {
    const current = await getTheme()
    if (current === 'light' || current === 'dark') theme.value = current
  } catch (error) {
    console.debug('theme request failed', error)
  }
  return stop
}
