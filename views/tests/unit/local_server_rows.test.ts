import { describe, expect, it } from 'vitest'
import type { LocalServerStatus } from '@/bridge/commands'
import { apiDocUrl, isLoopbackAddress, localServerUrl, replacedAddress } from '@/screens/settings_view/local_server'

const running = (url: string): LocalServerStatus => ({
  state: 'running',
  address: '0.0.0.0',
  port: 9000,
  url,
  loopback: false,
  error: '',
})

describe('local server rows', () => {
  it.each([
    ['the old default of a user who never used the server switch', '0.0.0.0', null, '127.0.0.1'],
    ['the same with the switch key absent', '0.0.0.0', undefined, '127.0.0.1'],
    ['0.0.0.0 kept once the switch has been used (on)', '0.0.0.0', true, null],
    ['0.0.0.0 kept once the switch has been used (off)', '0.0.0.0', false, null],
    ['an address the user typed', '192.168.1.20', null, null],
    ['the new default', '127.0.0.1', null, null],
  ])('stored address: %s', (_, address, serveLocal, replacement) => {
    expect(replacedAddress(address, serveLocal)).toBe(replacement)
  })

  it.each([
    ['127.0.0.1', true],
    ['127.1.2.3', true],
    [' 127.0.0.1 ', true],
    ['', true],
    ['::1', true],
    ['::ffff:127.0.0.1', true],
    ['0.0.0.0', false],
    ['::', false],
    ['192.168.1.20', false],
    ['128.0.0.1', false],
    ['localhost', false],
  ])('%j needs no token: %s', (address, loopback) => {
    expect(isLoopbackAddress(address)).toBe(loopback)
  })

  it.each([
    ['127.0.0.1', 8888, 'http://127.0.0.1:8888'],
    ['0.0.0.0', 8888, 'http://127.0.0.1:8888'],
    ['::', 80, 'http://[::1]:80'],
    ['fe80::1', 9000, 'http://[fe80::1]:9000'],
    ['', 8888, 'http://127.0.0.1:8888'],
  ])('opens %j on port %i at %s', (address, port, url) => {
    expect(localServerUrl(address, port)).toBe(url)
  })

  it('the API document is on the running server, else on the address the fields name', () => {
    expect(apiDocUrl('{server}/api/doc', running('http://127.0.0.1:9000'), '0.0.0.0', 9000)).toBe(
      'http://127.0.0.1:9000/api/doc',
    )
    expect(apiDocUrl('{server}/api/doc', null, '127.0.0.1', 8123)).toBe('http://127.0.0.1:8123/api/doc')
    const failed = { ...running(''), state: 'failed' as const, error: 'port in use' }
    expect(apiDocUrl('{server}/api/doc', failed, '127.0.0.1', 8123)).toBe('http://127.0.0.1:8123/api/doc')
    expect(apiDocUrl('https://help.example/local-api', null, '127.0.0.1', 8888)).toBe('https://help.example/local-api')
  })
})
