import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import vuetify from 'vite-plugin-vuetify'

const require = createRequire(import.meta.url)

// The shell serves the page from a fixed table of files, so the font files keep
// stable names under /assets/fonts/ (the style sheet names them by those paths).
const fontFiles = [
  ['ubuntu', 'Ubuntu', 300, 'normal', 'Ubuntu_300Light', 'Ubuntu-Light'],
  ['ubuntu', 'Ubuntu', 300, 'italic', 'Ubuntu_300Light_Italic', 'Ubuntu-LightItalic'],
  ['ubuntu', 'Ubuntu', 400, 'normal', 'Ubuntu_400Regular', 'Ubuntu-Regular'],
  ['ubuntu', 'Ubuntu', 400, 'italic', 'Ubuntu_400Regular_Italic', 'Ubuntu-Italic'],
  ['ubuntu', 'Ubuntu', 500, 'normal', 'Ubuntu_500Medium', 'Ubuntu-Medium'],
  ['ubuntu', 'Ubuntu', 500, 'italic', 'Ubuntu_500Medium_Italic', 'Ubuntu-MediumItalic'],
  ['ubuntu', 'Ubuntu', 700, 'normal', 'Ubuntu_700Bold', 'Ubuntu-Bold'],
  ['ubuntu', 'Ubuntu', 700, 'italic', 'Ubuntu_700Bold_Italic', 'Ubuntu-BoldItalic'],
  ['ubuntu-mono', 'Ubuntu Mono', 400, 'normal', 'UbuntuMono_400Regular', 'UbuntuMono-Regular'],
  ['ubuntu-mono', 'Ubuntu Mono', 400, 'italic', 'UbuntuMono_400Regular_Italic', 'UbuntuMono-Italic'],
  ['ubuntu-mono', 'Ubuntu Mono', 700, 'normal', 'UbuntuMono_700Bold', 'UbuntuMono-Bold'],
  ['ubuntu-mono', 'Ubuntu Mono', 700, 'italic', 'UbuntuMono_700Bold_Italic', 'UbuntuMono-BoldItalic'],
]

function fontPackageDir(pkg) {
  return dirname(require.resolve(`@expo-google-fonts/${pkg}/package.json`))
}

function fontFaces() {
  return fontFiles
    .map(
      ([, family, weight, style, , target]) =>
        `@font-face{font-family:"${family}";font-style:${style};font-weight:${weight};` +
        `font-display:swap;src:url(/assets/fonts/${target}.ttf) format("truetype")}`,
    )
    .join('')
}

// The shell serves the page from a fixed table of files, so the font files keep
// stable names under /assets/fonts/. Their @font-face rules are added to the
// built style sheet here, where the bundler does not try to resolve the URLs.
function ubuntuFonts() {
  return {
    name: 'morvik-ubuntu-fonts',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const [pkg, , , , file, target] of fontFiles) {
        this.emitFile({
          type: 'asset',
          fileName: `assets/fonts/${target}.ttf`,
          source: readFileSync(join(fontPackageDir(pkg), file.replace(/^[A-Za-z]+_/, ''), `${file}.ttf`)),
        })
      }
      this.emitFile({
        type: 'asset',
        fileName: 'assets/fonts/UFL.txt',
        source: readFileSync(join(fontPackageDir('ubuntu'), 'LICENSE_FONT')),
      })
      for (const asset of Object.values(bundle)) {
        if (asset.type === 'asset' && asset.fileName.endsWith('.css')) {
          asset.source = fontFaces() + asset.source.toString()
        }
      }
    },
  }
}

// The kit's reset gives the ::before and ::after of every element a few inherited properties. A rule that may
// apply to the pseudo-elements of any element makes the web view style both pseudo-elements of each element it
// styles, which doubles the time it takes to style a big result table (110,000 elements for 10,000 rows, none of
// them with generated content). So those two rules leave table rows and cells out; nothing else changes.
function resetWithoutTableCells() {
  const rules = [/(^|\n)\*,\s*::before,\s*::after\s*\{/, /(^|\n)::before,\s*::after\s*\{/]
  return {
    name: 'morvik-reset-without-table-cells',
    enforce: 'pre',
    transform(code, id) {
      if (!id.replace(/\?.*$/, '').endsWith('/vuetify/lib/styles/main.css')) return null
      let out = code
      for (const rule of rules) {
        if (!rule.test(out)) throw new Error(`the kit's reset no longer has the rule ${rule}: look at it again`)
        out = out.replace(rule, (match) => match.replace(/::(before|after)/g, ':not(td, tr)::$1'))
      }
      return { code: out, map: null }
    },
  }
}

export default defineConfig({
  plugins: [resetWithoutTableCells(), vue(), vuetify({ autoImport: false }), ubuntuFonts()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        assetFileNames: (asset) =>
          (asset.names ?? [asset.name]).some((n) => n?.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    environmentOptions: {
      happyDOM: { settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true } },
    },
    setupFiles: ['./vitest.setup.js'],
    server: { deps: { inline: ['vuetify'] } },
    include: ['src/**/*.test.js'],
    alias: { vue: 'vue/dist/vue.esm-bundler.js' },
  },
})
