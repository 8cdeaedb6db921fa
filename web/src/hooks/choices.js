// The settings the user chooses for the next recordings: format, pointer, sound, save folder and
// save mode. Those kept across runs are written to web storage as they change.
import { invoke } from '../bridge.js';
import { writeSetting } from '../settings.js';

export function useChoices(page) {
  const { setFormat, setCursor, setSound, setAudioDevice, setFolder, setSaveMode, run } = page;

  const actions = {
    chooseFormat: (value) => {
      writeSetting('format', value);
      setFormat(value === 'webm' ? 'webm' : 'mp4');
    },
    switchSound: (on) =>
      run(async () => {
        if (on) {
          setAudioDevice(await invoke('audio_device'));
          setSound(true);
        } else {
          setSound(false);
        }
      }),
    chooseCursor: (on) => {
      writeSetting('cursor', on ? '1' : '0');
      setCursor(on);
    },
    chooseFolder: () =>
      run(async () => {
        const path = await invoke('choose_folder');
        if (path === null) return;
        setFolder(path);
        writeSetting('folder', path);
      }),
    chooseSaveMode: (value) => {
      writeSetting('saveMode', value);
      setSaveMode(value === 'ask' ? 'ask' : 'auto');
    },
  };

  return { actions };
}
