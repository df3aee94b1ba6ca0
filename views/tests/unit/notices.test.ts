import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createNotices, NOTICE_COLOURS, resetNoticeContainers, type NoticeType } from '@/frame/notices'

beforeEach(() => {
  vi.useFakeTimers()
  document.body.innerHTML = ''
  resetNoticeContainers()
})

afterEach(() => {
  vi.useRealTimers()
})

const visible = () => [...document.querySelectorAll<HTMLElement>('.notice')].map((n) => n.textContent)

describe('notice display', () => {
  it('closes by itself after the frame-wide second and leaves the page after its fade', () => {
    const notices = createNotices()
    notices.success('Saved')
    vi.advanceTimersByTime(999)
    expect(visible()).toEqual(['Saved'])
    vi.advanceTimersByTime(1)
    expect(visible()).toEqual(['Saved'])
    vi.advanceTimersByTime(150)
    expect(visible()).toEqual([])
    expect(document.querySelector('.notice-layer-center')).toBeNull()
  })

  it.each(Object.entries(NOTICE_COLOURS))('a %s notice is drawn in %s with white text', (type, colour) => {
    const notices = createNotices()
    const element = notices[type as NoticeType]('x')
    const probe = document.createElement('div')
    probe.style.background = colour
    expect(element.style.background).toBe(probe.style.background)
    expect(element.style.color).toMatch(/#fff|rgb\(255, 255, 255\)/)
  })

  it('a full record or a bare text can be opened; the type defaults to success', () => {
    const notices = createNotices()
    expect(notices.open('plain').className).toContain('notice-success')
    expect(notices.open({ message: 'warned', type: 'warning' }).className).toContain('notice-warning')
  })

  it('two centred notices lie on top of each other; the older closes first, the newer keeps its own time', () => {
    const notices = createNotices()
    notices.info('first')
    vi.advanceTimersByTime(500)
    notices.info('second')
    const layers = [...document.querySelectorAll('.notice-layer-center')]
    expect(layers.map((l) => l.textContent)).toEqual(['first', 'second'])
    vi.advanceTimersByTime(650)
    expect(visible()).toEqual(['second'])
    vi.advanceTimersByTime(349)
    expect(visible()).toEqual(['second'])
    vi.advanceTimersByTime(151)
    expect(visible()).toEqual([])
  })

  it('top notices share one container, newest first, aligned by position', () => {
    const notices = createNotices()
    notices.open({ message: 'a', position: 'top-right' })
    notices.open({ message: 'b', position: 'top' })
    notices.open({ message: 'c', position: 'top-left' })
    const containers = document.querySelectorAll('.notice-container-top')
    expect(containers).toHaveLength(1)
    const items = [...containers[0].children] as HTMLElement[]
    expect(items.map((i) => [i.textContent, i.style.alignSelf])).toEqual([
      ['c', 'flex-start'],
      ['b', 'center'],
      ['a', 'flex-end'],
    ])
  })

  it('bottom notices stack with the newest nearest the bottom edge', () => {
    const notices = createNotices()
    notices.open({ message: 'old', position: 'bottom' })
    notices.open({ message: 'new', position: 'bottom-right' })
    const container = document.querySelector<HTMLElement>('.notice-container-bottom')!
    expect(container.style.flexDirection).toBe('column-reverse')
    expect([...container.children].map((c) => c.textContent)).toEqual(['new', 'old'])
  })

  it('a click closes a notice at once and runs its onClose', () => {
    const notices = createNotices()
    const onClose = vi.fn()
    const element = notices.error('failed', { duration: 3000, onClose })
    element.click()
    expect(onClose).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(150)
    expect(visible()).toEqual([])
    element.click()
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('a click on a notice that is not dismissible does nothing', () => {
    const notices = createNotices()
    const onClose = vi.fn()
    const element = notices.warning('stay', { dismissible: false, onClose })
    element.click()
    vi.advanceTimersByTime(500)
    expect(visible()).toEqual(['stay'])
    expect(onClose).not.toHaveBeenCalled()
  })

  it('clear closes every open notice of the window without running onClose', () => {
    const notices = createNotices()
    const onClose = vi.fn()
    notices.success('a', { duration: 10000, onClose })
    notices.default('b', { position: 'top', duration: 10000 })
    notices.clear()
    vi.advanceTimersByTime(150)
    expect(visible()).toEqual([])
    expect(onClose).not.toHaveBeenCalled()
  })

  it('the frame-wide defaults can be overridden per notice', () => {
    const notices = createNotices({ position: 'top', duration: 2000 })
    notices.success('x')
    expect(document.querySelector('.notice-container-top')?.textContent).toBe('x')
    vi.advanceTimersByTime(2000 + 150)
    expect(visible()).toEqual([])
  })
})
