// `lumecta --ocr` over a folder of pictures and a PDF file: text and JSON Lines output,
// the exit statuses, and an error that does not stop the other files.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { makeHome } from './harness.mjs'
import { makePdf } from './pdf_maker.mjs'
import { picture, runOcr } from './local_server_helpers.mjs'

describe('the command line', () => {
  const folder = mkdtempSync(join(tmpdir(), 'lumecta-ocr-cli-'))
  const texts = ['The first picture of the folder', 'Invoice number 20417 due in March', 'Meeting moved to Thursday']
  const files = texts.map((text, i) => picture(folder, `picture-${i}.png`, [text]))
  const pdf = join(folder, 'pages.pdf')
  writeFileSync(pdf, makePdf(['Page one of the file', 'Page two of the file']))
  const blankFolder = join(folder, 'blank')
  mkdirSync(blankFolder)
  execFileSync('/usr/bin/python3', ['-c', `from PIL import Image; Image.new('L', (200, 80), 255).save('${blankFolder}/blank.png')`])

  const { env } = makeHome()
  const ocr = (args) => runOcr(args, env)

  test('recognises every picture and PDF page of a folder in one run', async () => {
    const run = await ocr(['--lang', 'en-US', ...files, pdf])
    assert.equal(run.code, 0, run.stderr)
    assert.equal(run.stderr, '')
    for (const [i, file] of files.entries()) assert.ok(run.stdout.includes(`==> ${file} <==\n${texts[i]}\n`), run.stdout)
    assert.ok(run.stdout.includes(`==> ${pdf} <==\nPage one of the file\n\f\nPage two of the file\n`), run.stdout)

    const json = await ocr(['--json', '--lang', 'en-US', ...files, pdf])
    assert.equal(json.code, 0)
    const records = json.stdout.trim().split('\n').map((line) => JSON.parse(line))
    assert.deepEqual(records.map((r) => [r.file, r.page ?? null]), [...files.map((f) => [f, null]), [pdf, 1], [pdf, 2]])
    assert.deepEqual(records.map((r) => r.text.trim()), [...texts, 'Page one of the file', 'Page two of the file'])
    for (const record of records) assert.deepEqual(Object.keys(record.lines[0]).sort(), ['boundingBox', 'text'])
  })

  test('exit codes: nothing found, and an error that does not stop the other files', async () => {
    const blank = await ocr(['--lang', 'en-US', join(blankFolder, 'blank.png')])
    assert.equal(blank.code, 1)
    assert.equal(blank.stdout, '')

    const missing = join(folder, 'missing.png')
    const mixed = await ocr(['--lang', 'en-US', missing, files[0], blankFolder])
    assert.equal(mixed.code, 2)
    assert.ok(mixed.stdout.includes(texts[0]))
    assert.match(mixed.stderr, new RegExp(`lumecta: ${missing}: `))
    assert.match(mixed.stderr, /is a folder/)

    const help = await ocr(['--help'])
    assert.equal(help.code, 0)
    assert.match(help.stdout, /Usage: lumecta --ocr/)
    assert.equal((await ocr(['--lang', 'xx', files[0]])).code, 2)
  })
})
