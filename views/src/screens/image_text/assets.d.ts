// Files the bundler hands over as the address of an asset in the embedded bundle.
declare module '*?url' {
  const url: string
  export default url
}
