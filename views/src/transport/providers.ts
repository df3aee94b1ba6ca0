// Error codes of the recognition providers, with the texts shown to the user.

export const PROVIDER_ERRORS: Readonly<Record<number, string>> = {
  10029: '服务调用失败',
  10222: '上传数据超过最大限制',
  10313: 'appid不合法',
  40200: '图片文字过于密集',
  40304: '图片尺寸有问题',
}

/**
 * The user text for a provider's error body: its `header.message` names the code after
 * the last "code=" (or is the code itself). Undefined when the body names no known code.
 */
export function providerErrorText(body: unknown): string | undefined {
  const header = body && typeof body === 'object' ? (body as { header?: unknown }).header : undefined
  const message = header && typeof header === 'object' ? (header as { message?: unknown }).message : undefined
  if (typeof message !== 'string') return undefined
  const at = message.lastIndexOf('code=')
  const code = Number.parseInt(at < 0 ? message : message.slice(at + 'code='.length), 10)
  return Number.isNaN(code) ? undefined : PROVIDER_ERRORS[code]
}
