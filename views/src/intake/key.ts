// The picture key: SHA-1 over the characters of the read data URL (all ASCII), as 40
// lower-case hexadecimal digits. Computed once per picture, before preparation.

export async function pictureKey(dataUrl: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-1', new TextEncoder().encode(dataUrl))
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('')
}
