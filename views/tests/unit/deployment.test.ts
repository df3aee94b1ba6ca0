// @vitest-environment node
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import deployment from 'virtual:deployment'
import { defaultDeploymentPath, deploymentModuleSource, VIEW_KEYS, viewDeployment } from '../../build/deployment'

const FULL = {
  api_base: 'https://api.example.test/api/',
  api_secondary_host: 'http://sub.example.test',
  signing_secret: 'never-in-the-views',
  tencent_secret_id: 'AKID',
  xunfei_app_id: '1a2b3c4d',
  update_endpoint: 'https://u.example.test/latest.json',
  update_public_key: 'key',
  help_url: 'https://h',
  feedback_url: 'https://f',
  formula_help_url: 'https://fh',
  local_api_doc_url: 'https://d',
}

describe('deployment module', () => {
  it('carries the view keys and never the signing secret', () => {
    const source = deploymentModuleSource(viewDeployment(JSON.stringify(FULL), 'test.json'))
    expect(source).not.toContain('never-in-the-views')
    expect(source).not.toContain('signing_secret')
    expect(Object.keys(viewDeployment(JSON.stringify(FULL), 'test.json')).sort()).toEqual([...VIEW_KEYS].sort())
  })

  it.each([
    ['a missing key', JSON.stringify({ ...FULL, api_base: undefined }), /lacks the text value "api_base"/],
    ['a key that is no text', JSON.stringify({ ...FULL, help_url: 3 }), /lacks the text value "help_url"/],
    ['text that is not JSON', '{ api_base: ', /is not JSON/],
    ['a JSON list', '[]', /does not hold a JSON object/],
  ])('refuses %s with a clear error', (_name, text, message) => {
    expect(() => viewDeployment(text, 'bad.json')).toThrow(message)
  })

  it('the environment can point at another file', () => {
    expect(defaultDeploymentPath({ LUMECTA_DEPLOYMENT: '/tmp/other.json' })).toBe('/tmp/other.json')
    expect(defaultDeploymentPath({})).toMatch(/config\/deployment\.json$/)
  })

  it('the built module holds the configured file’s values', () => {
    const file = JSON.parse(readFileSync(defaultDeploymentPath(), 'utf8')) as Record<string, string>
    expect(deployment.api_base).toBe(file.api_base)
    expect(Object.values(deployment)).not.toContain(file.signing_secret)
  })
})
