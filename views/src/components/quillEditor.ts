// The editor library with its styles and the page-break block, loaded together the
// first time a text panel needs an editor.
import Quill from 'quill'
import { BlockEmbed } from 'quill/blots/block'
import 'quill/dist/quill.core.css'

// The marker between pictures of the combined text: a rule the user can delete but not type into.
class PageBreak extends BlockEmbed {
  static blotName = 'pagebreak'
  static tagName = 'hr'
  static className = 'page-break'
}
Quill.register(PageBreak, true)

export { Quill }
