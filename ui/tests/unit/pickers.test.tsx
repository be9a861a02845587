import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Backend, EnvironmentReport, ServableModel } from '../../src/bridge/types';
import { BackendPicker, ByoFields, DEFAULT_BYO_URL, ModelPicker } from '../../src/screens/Pickers';
import { makeEnv } from './fixtures';

afterEach(cleanup);

const model = (wireId: string, minRamGb: number, ctx: number, fits = true): ServableModel => ({
  wireId,
  minRamGb,
  ctx,
  fits,
});

const lm = (reachable: boolean, models: string[] = []) => ({ lmStudio: { reachable, models } });

const rows = () =>
  [...document.querySelectorAll('.opt')].map((o) => [
    o.querySelector('.opt-title')!.textContent,
    o.querySelector('.opt-sub')!.textContent,
  ]);

describe('BackendPicker', () => {
  it.each<[string, Partial<EnvironmentReport>, string[]]>([
    [
      'llama.cpp found and LM Studio running',
      { llamaServerPath: '/opt/homebrew/bin/llama-server', ...lm(true, ['a', 'b']) },
      [
        'will use llama.cpp at /opt/homebrew/bin/llama-server',
        'found — downloads the GGUF + runs llama-server for you',
        'LM Studio running — 2 model(s) loaded',
      ],
    ],
    [
      'only LM Studio, with no model loaded',
      { llamaServerPath: null, ...lm(true) },
      ['will use LM Studio on 127.0.0.1:1234', 'not installed — brew install llama.cpp', 'LM Studio running — 0 model(s) loaded'],
    ],
    [
      'only llama.cpp',
      { llamaServerPath: '/usr/bin/llama-server', ...lm(false, ['ignored']) },
      [
        'will use llama.cpp at /usr/bin/llama-server',
        'found — downloads the GGUF + runs llama-server for you',
        'point at any OpenAI-compatible local server',
      ],
    ],
    [
      'nothing detected',
      { llamaServerPath: null, ...lm(false) },
      [
        'picks llama.cpp or LM Studio at start — none detected yet',
        'not installed — brew install llama.cpp',
        'point at any OpenAI-compatible local server',
      ],
    ],
  ])('with %s reads its three sub-lines', (_w, env, subs) => {
    render(<BackendPicker env={makeEnv(env)} value={{ kind: 'auto' }} onChange={() => {}} />);
    expect(rows()).toEqual([
      ['AUTO (RECOMMENDED)', subs[0]],
      ['LLAMA.CPP (MANAGED)', subs[1]],
      ['LM STUDIO / CUSTOM SERVER', subs[2]],
    ]);
  });

  it.each<[Backend, number]>([
    [{ kind: 'auto' }, 0],
    [{ kind: 'managed' }, 1],
    [{ kind: 'byo', url: 'http://10.0.0.2:8080/v1/chat/completions', localId: 'x' }, 2],
  ])('marks the row of %o and hands a fresh back-end for every row clicked', (value, selected) => {
    const onChange = vi.fn();
    render(<BackendPicker env={makeEnv()} value={value} onChange={onChange} />);
    const opts = [...document.querySelectorAll<HTMLButtonElement>('.opt')];
    expect(opts.map((o) => o.classList.contains('selected'))).toEqual([0, 1, 2].map((i) => i === selected));
    expect(opts.some((o) => o.disabled || o.classList.contains('disabled'))).toBe(false);
    opts.forEach((o) => fireEvent.click(o));
    // The selected row too: clicking byo again resets its address and local id.
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([
      { kind: 'auto' },
      { kind: 'managed' },
      { kind: 'byo', url: DEFAULT_BYO_URL, localId: null },
    ]);
  });
});

describe('ByoFields', () => {
  const byo = { kind: 'byo' as const, url: DEFAULT_BYO_URL, localId: null };

  it('edits the address, spell checking off, keeping the local id', () => {
    const onChange = vi.fn();
    render(<ByoFields env={makeEnv()} value={{ ...byo, localId: 'm' }} onChange={onChange} />);
    const input = screen.getByLabelText('UPSTREAM URL') as HTMLInputElement;
    expect(input.value).toBe(DEFAULT_BYO_URL);
    expect(input.getAttribute('spellcheck')).toBe('false');
    fireEvent.change(input, { target: { value: 'http://127.0.0.1:8080' } });
    expect(onChange).toHaveBeenCalledWith({ kind: 'byo', url: 'http://127.0.0.1:8080', localId: 'm' });
    cleanup();
    // LM Studio lists nothing and no id is saved: only the address.
    render(<ByoFields env={makeEnv()} value={byo} onChange={onChange} />);
    expect(screen.queryByText('MODEL ID ON YOUR SERVER')).toBeNull();
    expect(document.querySelector('select')).toBeNull();
  });

  it("offers LM Studio's models after the empty choice, whatever the address", () => {
    const onChange = vi.fn();
    const env = makeEnv(lm(false, ['qwen2.5-7b-instruct', 'qwen/qwen2.5-coder-14b']));
    const { rerender } = render(
      <ByoFields env={env} value={{ ...byo, url: 'http://elsewhere:1/v1' }} onChange={onChange} />,
    );
    const select = screen.getByLabelText('MODEL ID ON YOUR SERVER') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['', 'auto (match the TAVO model id)'],
      ['qwen2.5-7b-instruct', 'qwen2.5-7b-instruct'],
      ['qwen/qwen2.5-coder-14b', 'qwen/qwen2.5-coder-14b'],
    ]);
    expect(select.value).toBe('');
    fireEvent.change(select, { target: { value: 'qwen/qwen2.5-coder-14b' } });
    expect(onChange).toHaveBeenLastCalledWith({ kind: 'byo', url: 'http://elsewhere:1/v1', localId: 'qwen/qwen2.5-coder-14b' });
    rerender(<ByoFields env={env} value={{ ...byo, localId: 'qwen2.5-7b-instruct' }} onChange={onChange} />);
    expect(select.value).toBe('qwen2.5-7b-instruct');
    fireEvent.change(select, { target: { value: '' } });
    expect(onChange).toHaveBeenLastCalledWith(byo);
  });

  it.each([
    ['a list without it', ['qwen2.5-7b-instruct'], [['', 'auto (match the TAVO model id)'], ['qwen2.5-7b-instruct', 'qwen2.5-7b-instruct'], ['old-id', 'old-id (not listed now)']]],
    ['an empty list', [], [['', 'auto (match the TAVO model id)'], ['old-id', 'old-id (not listed now)']]],
    ['a list with it', ['old-id', 'qwen2.5-7b-instruct'], [['', 'auto (match the TAVO model id)'], ['old-id', 'old-id'], ['qwen2.5-7b-instruct', 'qwen2.5-7b-instruct']]],
  ])('offers a saved local id once, marked only when LM Studio no longer lists it: %s', (_w, listed, options) => {
    render(<ByoFields env={makeEnv(lm(true, listed))} value={{ ...byo, localId: 'old-id' }} onChange={() => {}} />);
    const select = screen.getByLabelText('MODEL ID ON YOUR SERVER') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual(options);
    expect(select.value).toBe('old-id');
  });
});

describe('ModelPicker', () => {
  const models = [
    model('community/qwen2.5-7b-instruct', 8, 32768),
    model('community/llama-3.3-70b-instruct', 48, 131072, false),
    model('qwen/qwen2.5-coder-14b', 12, 16384),
  ];

  it('lists the automatic choice, then every servable model, the ones too big disabled', () => {
    const onChange = vi.fn();
    render(<ModelPicker env={makeEnv({ ramGb: 32, models })} value={null} onChange={onChange} />);
    const select = document.querySelector('select')!;
    expect([...select.options].map((o) => [o.value, o.textContent, o.disabled])).toEqual([
      ['', 'auto — best fit for 32GB RAM', false],
      ['community/qwen2.5-7b-instruct', 'qwen2.5-7b-instruct · needs 8GB', false],
      ['community/llama-3.3-70b-instruct', 'llama-3.3-70b-instruct · needs 48GB (too big)', true],
      ['qwen/qwen2.5-coder-14b', 'qwen/qwen2.5-coder-14b · needs 12GB', false],
    ]);
    expect(select.value).toBe('');
    fireEvent.change(select, { target: { value: 'qwen/qwen2.5-coder-14b' } });
    expect(onChange).toHaveBeenLastCalledWith('qwen/qwen2.5-coder-14b');
    fireEvent.change(select, { target: { value: '' } });
    expect(onChange).toHaveBeenLastCalledWith(null);
  });

  it.each([
    ['a listed model', 'qwen/qwen2.5-coder-14b', 4],
    ['a model that does not fit', 'community/llama-3.3-70b-instruct', 4],
    ['a model no longer listed', 'community/gone-13b', 5],
  ])('shows %s as chosen; only an unlisted one gets a choice of its own, last', (_w, saved, count) => {
    render(<ModelPicker env={makeEnv({ ramGb: 32, models })} value={saved} onChange={() => {}} />);
    const select = document.querySelector('select')!;
    expect(select.options).toHaveLength(count);
    expect(select.value).toBe(saved);
    if (count === 5) {
      expect([select.options[4].value, select.options[4].textContent, select.options[4].disabled]).toEqual([
        'community/gone-13b',
        'gone-13b (not listed now)',
        false,
      ]);
    }
  });

  it.each([
    ['the largest context, digit-grouped', models, 'served at up to 131,072 ctx.'],
    ['a single model', [model('community/phi-4', 24, 16384)], 'served at up to 16,384 ctx.'],
    ['no model at all', [], 'served at up to — ctx.'],
  ])('names %s in its footnote', (_w, list, tail) => {
    render(<ModelPicker env={makeEnv({ ramGb: 16, models: list })} value="community/phi-4" onChange={() => {}} />);
    expect(document.querySelector('.picker-note')!.textContent).toBe(
      `This machine: 16GB RAM. Models are Q4 GGUF, ${tail}`,
    );
  });
});
