import os from 'node:os';
import { describe, expect, it } from 'vitest';
import { defaultWorkingDirectory, resolveShell, shellEnvironment, shellLaunch } from '../shell.js';

const passwdShell = os.userInfo().shell;

describe('the shell a session runs', () => {
  it.each([
    ['$SHELL when it is a program', { SHELL: '/bin/bash' }, '/bin/bash'],
    ['the passwd shell when $SHELL is unset', {}, passwdShell],
    ['the passwd shell when $SHELL names nothing', { SHELL: '/no/such/shell' }, passwdShell],
    ['the passwd shell when $SHELL is a folder', { SHELL: '/tmp' }, passwdShell],
  ])('is %s', (_, env, expected) => {
    expect(resolveShell(env)).toBe(expected);
  });

  it('starts in $HOME, or the passwd home when $HOME is no folder', () => {
    expect(defaultWorkingDirectory({ HOME: '/tmp' })).toBe('/tmp');
    expect(defaultWorkingDirectory({ HOME: '/no/such/home' })).toBe(os.userInfo().homedir);
  });

  it('gets the server\'s environment with the terminal variables and without its launch address', () => {
    const env = shellEnvironment('/bin/bash', {
      PATH: '/usr/bin',
      TERM: 'dumb',
      SHELL: '/bin/zsh',
      PORT: '3030',
      HOST: '127.0.0.1',
      ORVEX_SIDECAR: '1',
      LANG: 'C.UTF-8',
    });
    expect(env).toEqual({
      PATH: '/usr/bin',
      TERM: 'xterm-256color',
      COLORTERM: 'truecolor',
      SHELL: '/bin/bash',
      ORVEX_SIDECAR: '1',
      LANG: 'C.UTF-8',
    });
  });
});

describe('how a shell is started', () => {
  it.each([
    ['through bash, which closes what the server would pass on', ['/bin/bash'], { file: '/bin/bash', args: ['--posix', '-c', expect.any(String), '/bin/sh'] }],
    ['as itself when no bash is there', ['/no/such/bash'], { file: '/bin/sh', args: [] }],
  ])('is %s', (_, candidates, expected) => {
    expect(shellLaunch('/bin/sh', candidates)).toEqual(expected);
  });
});
