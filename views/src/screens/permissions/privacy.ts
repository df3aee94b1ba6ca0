// Where the desktop's screen-recording privacy settings open, per platform. Only
// macOS has such a page; elsewhere there is nothing to open.
export function privacySettingsAddress(platform: string): string | null {
  if (/mac|darwin/i.test(platform)) {
    return 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture'
  }
  return null
}
