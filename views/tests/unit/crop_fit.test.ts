import { describe, expect, it } from 'vitest'
import { editingAreaHeight, fitZoom, quarterTurns } from '@/components/cropFit'

describe('crop editor geometry', () => {
  const area = { width: 1000, height: 500 }
  it.each([
    ['upright landscape: width decides', { width: 2000, height: 500 }, 0, 0.5],
    ['upright portrait: height decides', { width: 400, height: 1000 }, 0, 0.5],
    ['a quarter turn swaps the sides', { width: 400, height: 1000 }, 1, 1],
    ['a half turn does not', { width: 2000, height: 500 }, 2, 0.5],
    ['a small picture is zoomed up to fit', { width: 100, height: 50 }, 0, 10],
  ])('%s', (_, picture, turns, zoom) => {
    expect(fitZoom(area, picture, turns)).toBeCloseTo(zoom)
  })

  it.each([
    [90, 1],
    [-90, 3],
    [180, 2],
    [360, 0],
    [-450, 3],
  ])('%d° is %d quarter turns', (degrees, turns) => {
    expect(quarterTurns(degrees)).toBe(turns)
  })

  it('the editing area is 90 % of the window height minus 70 pixels', () => {
    expect(editingAreaHeight(1000)).toBe(830)
    expect(editingAreaHeight(50)).toBe(0)
  })
})
