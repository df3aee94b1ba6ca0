import { describe, expect, it, vi } from 'vitest'
import { createIntake, pasteOffer, type IntakeDeps, type PasteItem } from '@/screens/image_text/intake'
import { isProtectedPdf } from '@/screens/image_text/pdf'
import { withinLimit } from '@/components/imageList'

function deps(listed: number, overrides: Partial<IntakeDeps> = {}) {
  const added: string[] = []
  const d: IntakeDeps = {
    accepts: (offered) => withinLimit(listed, offered),
    refuse: vi.fn(),
    readFile: async (file) => ({ name: file.name, size: file.size, dataUrl: `data:${file.type};base64,QUJD` }),
    readPath: async (path) => ({ name: path.split('/').pop()!, size: 8, dataUrl: path.endsWith('.pdf') ? 'data:application/pdf;base64,JVBE' : 'data:image/png;base64,QUJD' }),
    readAddress: async () => Promise.reject(new Error('Failed to get url to dataurl')),
    importPdf: vi.fn(async (p) => void added.push(`pdf:${p.name}`)),
    addImage: vi.fn(async (p) => void added.push(p.name)),
    withSpinner: vi.fn((work) => work()),
    log: vi.fn(),
    ...overrides,
  }
  return { d, added, intake: createIntake(d) }
}

const file = (name: string, type: string) => new File(['abc'], name, { type })

describe('offers against the limit', () => {
  it('refuses 3 pictures offered to 48 as a whole, accepts 2', async () => {
    const refused = deps(48)
    await refused.intake.offerFiles([file('a.png', 'image/png'), file('b.png', 'image/png'), file('c.png', 'image/png')])
    expect(refused.d.refuse).toHaveBeenCalledTimes(1)
    expect(refused.added).toEqual([])
    const accepted = deps(48)
    await accepted.intake.offerFiles([file('a.png', 'image/png'), file('b.png', 'image/png')])
    expect(accepted.added.sort()).toEqual(['a.png', 'b.png'])
  })

  it('counts every dropped file against the limit, files of other types included', async () => {
    const full = deps(49)
    await full.intake.offerFiles([file('a.png', 'image/png'), file('notes.txt', 'text/plain')])
    expect(full.d.refuse).toHaveBeenCalledTimes(1)
    const room = deps(48)
    await room.intake.offerFiles([file('a.png', 'image/png'), file('notes.txt', 'text/plain'), ])
    expect(room.added).toEqual(['a.png'])
    expect(room.d.refuse).not.toHaveBeenCalled()
  })

  it('sends a PDF path to the import under the spinner, pictures to the list', async () => {
    const { d, added, intake } = deps(0)
    await intake.offerPaths(['/tmp/report.pdf', '/tmp/a.png'])
    expect(added.sort()).toEqual(['a.png', 'pdf:report.pdf'])
    expect(d.withSpinner).toHaveBeenCalledTimes(1)
  })

  it('a failed download is logged and adds nothing', async () => {
    const { d, added, intake } = deps(0)
    await intake.offerPaste({ kind: 'address', address: 'http://127.0.0.1:9/missing.png' })
    expect(added).toEqual([])
    expect(d.log).toHaveBeenCalledWith('read picture err', 'http://127.0.0.1:9/missing.png', expect.stringContaining('Failed to get url'))
  })
})

describe('files that are not taken are named once per offer', () => {
  /** Intake whose reads fail for names starting "unreadable" and whose preparation fails for "broken". */
  function reporting(overrides: Partial<IntakeDeps> = {}) {
    const skipped = vi.fn()
    const made = deps(0, {
      readFile: async (f) => {
        if (f.name.startsWith('unreadable')) throw new Error('FileReader failed read dataUrl')
        return { name: f.name, size: f.size, dataUrl: `data:${f.type};base64,QUJD` }
      },
      addImage: vi.fn(async (p) => !p.name.startsWith('broken')),
      skipped,
      ...overrides,
    })
    return { ...made, skipped }
  }

  it('a drop names the files of other types, the unreadable ones and the broken pictures, in drop order; WebP is taken', async () => {
    const { intake, skipped, d } = reporting()
    await intake.offerFiles([
      file('notes.txt', 'text/plain'),
      file('photo.webp', 'image/webp'),
      file('broken.png', 'image/png'),
      file('good.png', 'image/png'),
      file('unreadable.jpg', 'image/jpeg'),
    ])
    expect(skipped).toHaveBeenCalledTimes(1)
    expect(skipped).toHaveBeenCalledWith([
      { name: 'notes.txt', reason: 'unsupported' },
      { name: 'broken.png', reason: 'unreadable' },
      { name: 'unreadable.jpg', reason: 'unreadable' },
    ])
    expect(vi.mocked(d.addImage).mock.calls.map(([p]) => p.name).sort()).toEqual(['broken.png', 'good.png', 'photo.webp'])
  })

  it('a drop where everything is taken says nothing', async () => {
    const { intake, skipped } = reporting()
    await intake.offerFiles([file('a.png', 'image/png'), file('doc.pdf', 'application/pdf')])
    expect(skipped).not.toHaveBeenCalled()
  })

  it('a screen that takes pictures only names a dropped PDF instead of reading it', async () => {
    const { intake, skipped, d } = reporting({ dropTypes: ['image/png'] })
    await intake.offerFiles([file('doc.pdf', 'application/pdf'), file('a.png', 'image/png')])
    expect(skipped).toHaveBeenCalledWith([{ name: 'doc.pdf', reason: 'unsupported' }])
    expect(d.importPdf).not.toHaveBeenCalled()
  })

  it('dialog paths that cannot be read are named by their file names', async () => {
    const { intake, skipped } = reporting({
      readPath: async (path) => {
        if (path.includes('gone')) throw new Error('No such file')
        return { name: path.split('/').pop()!, size: 8, dataUrl: 'data:image/png;base64,QUJD' }
      },
    })
    await intake.offerPaths(['/tmp/gone.png', '/tmp/here.png'])
    expect(skipped).toHaveBeenCalledWith([{ name: 'gone.png', reason: 'unreadable' }])
  })

  it('the notice names each file with its reason, in the current language', async () => {
    const { skippedText } = await import('@/components/pictureIntake')
    const files = [
      { name: 'notes.txt', reason: 'unsupported' as const },
      { name: 'broken.png', reason: 'unreadable' as const },
    ]
    expect(skippedText(files)).toBe('Not added: notes.txt (unsupported file type), broken.png (not a readable picture)')
  })
})

describe('paste', () => {
  const item = (kind: string, type: string, value: string | File): PasteItem => ({
    kind,
    type,
    getAsFile: () => (value instanceof File ? value : null),
    getAsString: (callback) => callback(typeof value === 'string' ? value : ''),
  })

  it.each([
    ['an address as text', [item('string', 'text/plain', 'https://example.org/a.png')], { kind: 'address', address: 'https://example.org/a.png' }],
    ['text that is no address', [item('string', 'text/plain', 'hello world')], null],
    ['HTML: the first img src, decoded', [item('string', 'text/html', '<p>x</p><img alt="" src="https://h/a.png?x=1&amp;y=2"><img src="b">')], { kind: 'address', address: 'https://h/a.png?x=1&y=2' }],
    ['only the first item counts', [item('string', 'text/plain', 'hi'), item('string', 'text/plain', 'https://h/a.png')], null],
    ['a file of another type', [item('file', 'application/zip', file('a.zip', 'application/zip'))], null],
    ['nothing', [], null],
  ])('%s', async (_, items, expected) => {
    expect(await pasteOffer(items)).toEqual(expected)
  })

  it('an image or PDF file is read as a file', async () => {
    const png = file('p.png', 'image/png')
    expect(await pasteOffer([item('file', 'image/png', png)])).toEqual({ kind: 'file', file: png })
  })
})

describe('protected PDF test', () => {
  const pdf = (text: string) => `data:application/pdf;base64,${btoa(text)}`
  it.each([
    ['a trailer naming /Encrypt', '%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n<< /Size 3 /Root 1 0 R /Encrypt 2 0 R >>\n%%EOF', true],
    ['a plain trailer', '%PDF-1.4\n2 0 obj << /Encrypt 9 >> endobj\ntrailer\n<< /Size 3 /Root 1 0 R >>\n%%EOF', false],
    ['no dictionary at all', 'garbage', false],
    ['not Base64', 'data:application/pdf;base64,@@@', false],
  ])('%s → %s', (_, text, expected) => {
    expect(isProtectedPdf(text.startsWith('data:') ? text : pdf(text))).toBe(expected)
  })
})
