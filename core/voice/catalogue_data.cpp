// Catalogue data: constant tables compiled into the studio.
#include "voice/catalogue.h"

namespace brivana::voice {

const std::vector<RegionalVoice>& regionalVoices() {
  static const std::vector<RegionalVoice> voices = {
      {"rv-us-f", "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "EXAVITQu4vr4xnSDxMaL", "", "Americas", "Sarah", "female", "American (Natural)", "American (Natural) — Sarah", "Hey, how's your day going? Just checking in to see if you can hear me clearly."},
      {"rv-us-casual-f", "33d406dd-ff6f-4be7-a7f5-8b1ba183b3e4", "cgSgspJ2msm6clMCkdW9", "", "Americas", "Jessica", "female", "American (Casual)", "American (Casual) — Jessica", "Oh hey! I'm so glad you called, let's catch up for a minute."},
      {"rv-us-south-f", "d1d9c946-7cfc-4378-85a4-07d09827cb7e", "oWAxZDx7w5VEj9dCyTzz", "", "Americas", "Grace", "female", "American (Southern)", "American (Southern) — Grace", "Well hey there! It's really good to talk to you today."},
      {"rv-ca-f", "391f4c0a-f1a8-4c21-9aa2-7a07f0a4b0dc", "FGY2WhTYpPnrIDTdsKH5", "canadian", "Americas", "Laura", "female", "Canadian (CA)", "Canadian (CA) — Laura", "Hey there! How's everything going over on your side today?"},
      {"rv-mx-f", "7c58f4a4-a72c-42fa-a503-41b9408820f3", "XrExE9yKIg1WjnnlVkGX", "mexican", "Americas", "Sofia", "female", "Mexican (Latin)", "Mexican (Latin) — Sofia", "Hey, how are you doing? So good to finally talk with you today."},
      {"rv-br-f", "b4b8e2af-6139-466e-a93a-30c20d2e1fc5", "jBpfuIE2acCO8z3wKNLl", "brazilian", "Americas", "Gabriela", "female", "Brazilian", "Brazilian — Gabriela", "Hey! It's so nice to talk to you, everything is coming through great."},
      {"rv-cn-f", "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "EXAVITQu4vr4xnSDxMaL", "chinese", "Asia", "Mei", "female", "Asian (Chinese)", "Asian (Chinese) — Mei", "Hi there, can you hear me clearly? Nice to connect with you today."},
      {"rv-jp-f", "33d406dd-ff6f-4be7-a7f5-8b1ba183b3e4", "cgSgspJ2msm6clMCkdW9", "japanese", "Asia", "Yuki", "female", "Asian (Japanese)", "Asian (Japanese) — Yuki", "Hello! Thank you for joining, everything sounds very clear right now."},
      {"rv-kr-f", "391f4c0a-f1a8-4c21-9aa2-7a07f0a4b0dc", "FGY2WhTYpPnrIDTdsKH5", "korean", "Asia", "Jisoo", "female", "Asian (Korean)", "Asian (Korean) — Jisoo", "Hey! How is your day going? I'm ready whenever you want to start."},
      {"rv-in-f", "7c58f4a4-a72c-42fa-a503-41b9408820f3", "XrExE9yKIg1WjnnlVkGX", "indian", "Asia", "Priya", "female", "Asian (Indian)", "Asian (Indian) — Priya", "Hello! Good to speak with you today, let me know if the audio is clear."},
      {"rv-ph-f", "b4b8e2af-6139-466e-a93a-30c20d2e1fc5", "jBpfuIE2acCO8z3wKNLl", "filipino", "Asia", "Camille", "female", "Asian (Filipino)", "Asian (Filipino) — Camille", "Hi there! Glad we could hop on this call, how have you been?"},
      {"rv-ng-f", "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "EXAVITQu4vr4xnSDxMaL", "nigerian", "Africa", "Amara", "female", "African (Nigerian)", "African (Nigerian) — Amara", "Hello! How are you doing today? Just making sure you can hear me loud and clear."},
      {"rv-za-f", "62ae83ad-4f6a-430b-af41-a9bede9286ca", "Xb7hH8MSUJpSbSDYk0k2", "south african", "Africa", "Naledi", "female", "African (South African)", "African (South African) — Naledi", "Hey there, lovely to connect with you! Everything looks good on my side."},
      {"rv-ke-f", "7c58f4a4-a72c-42fa-a503-41b9408820f3", "XrExE9yKIg1WjnnlVkGX", "african", "Africa", "Zuri", "female", "African (East African)", "African (East African) — Zuri", "Hi! Great to be here with you today, let's jump right in."},
      {"rv-uk-f", "62ae83ad-4f6a-430b-af41-a9bede9286ca", "Xb7hH8MSUJpSbSDYk0k2", "", "Europe", "Alice", "female", "British (UK)", "British (UK) — Alice", "Hi there, lovely to meet you! Everything sounds super clear on my end."},
      {"rv-uk2-f", "7348f896-8516-4382-9c8f-ad2aee1ffedc", "pFZP5JQG7iQjIQuC4Bku", "", "Europe", "Lily", "female", "British (London)", "British (London) — Lily", "Hey! How have you been? Give me two seconds and I'll be right with you."},
      {"rv-ie-f", "e6b71342-48f1-4c70-a13a-d197b176ff24", "ThT5KcBeYPX3keUQqHPh", "irish", "Europe", "Ciara", "female", "Irish (IE)", "Irish (IE) — Ciara", "Hello! Hope you're having a great day so far, nice to chat."},
      {"rv-es-f", "64a941ac-07ac-462c-a81c-008e353dd83e", "z9fAnlkpzviPz146aGWa", "spanish", "Europe", "Lucia", "female", "Spanish (Spain)", "Spanish (Spain) — Lucia", "Hi there, very nice to meet you! Let me know when you want to begin."},
      {"rv-ru-f", "64a941ac-07ac-462c-a81c-008e353dd83e", "z9fAnlkpzviPz146aGWa", "russian", "Europe", "Anastasia", "female", "Russian", "Russian — Anastasia", "Hello, good to see you! Tell me what you have in mind today."},
      {"rv-fr-f", "62ae83ad-4f6a-430b-af41-a9bede9286ca", "pFZP5JQG7iQjIQuC4Bku", "french", "Europe", "Chloe", "female", "French", "French — Chloe", "Hello! So happy to talk with you today, how is everything going?"},
      {"rv-de-f", "e6b71342-48f1-4c70-a13a-d197b176ff24", "ThT5KcBeYPX3keUQqHPh", "german", "Europe", "Hannah", "female", "German", "German — Hannah", "Hi there, everything is working cleanly on my end. Ready when you are."},
      {"rv-it-f", "33d406dd-ff6f-4be7-a7f5-8b1ba183b3e4", "XrExE9yKIg1WjnnlVkGX", "italian", "Europe", "Giulia", "female", "Italian", "Italian — Giulia", "Hey! Really nice to talk with you, let's get started."},
      {"rv-ar-f", "64a941ac-07ac-462c-a81c-008e353dd83e", "z9fAnlkpzviPz146aGWa", "arabic", "Middle East & Oceania", "Layla", "female", "Arabic (Middle East)", "Arabic (Middle East) — Layla", "Hello, welcome! I hope you are doing well today."},
      {"rv-au-f", "391f4c0a-f1a8-4c21-9aa2-7a07f0a4b0dc", "FGY2WhTYpPnrIDTdsKH5", "australian", "Middle East & Oceania", "Matilda", "female", "Australian (AU)", "Australian (AU) — Matilda", "Hey there! How are you going today? Everything sounds crystal clear."},
      {"rv-us-m", "47c38ca4-5f35-497b-b1a3-415245fb35e1", "pNInz6obpgDQGcFmaJgB", "", "Americas", "Adam", "male", "American (Natural)", "American (Natural) — Adam", "Hey, what's going on? Just testing the mic to make sure I sound natural."},
      {"rv-us-casual-m", "cc71692b-f326-499b-8f8f-90a415b4d3fb", "iP95p4xoKVk53GoZ742B", "", "Americas", "Chris", "male", "American (Casual)", "American (Casual) — Chris", "Yo, what's up? Just checking if the sound comes through clean."},
      {"rv-us-south-m", "8f1e9d27-96ff-405e-9213-7432a784ac0b", "nPczCjzI2devNBz1zQrb", "", "Americas", "Brian", "male", "American (Southern)", "American (Southern) — Brian", "Hey there, hope you're having a great day. Let me know what you think."},
      {"rv-ca-m", "2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "cjVigY5qzO86Huf0OWal", "canadian", "Americas", "Eric", "male", "Canadian (CA)", "Canadian (CA) — Eric", "Hey! Thanks for hopping on real quick. How's everything looking?"},
      {"rv-mx-m", "f9f9f472-6247-4403-9abe-616f7c407c63", "bIHbv24MWmeRgasZH58o", "mexican", "Americas", "Diego", "male", "Mexican (Latin)", "Mexican (Latin) — Diego", "Hey my friend, how is it going? Really glad we got to connect today."},
      {"rv-br-m", "2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "cjVigY5qzO86Huf0OWal", "brazilian", "Americas", "Lucas", "male", "Brazilian", "Brazilian — Lucas", "Hey! Good to talk with you today, let's get rolling whenever you're ready."},
      {"rv-cn-m", "47c38ca4-5f35-497b-b1a3-415245fb35e1", "bIHbv24MWmeRgasZH58o", "chinese", "Asia", "Wei", "male", "Asian (Chinese)", "Asian (Chinese) — Wei", "Hello, can you hear me clearly? Great to meet you on this call."},
      {"rv-jp-m", "f9f9f472-6247-4403-9abe-616f7c407c63", "iP95p4xoKVk53GoZ742B", "japanese", "Asia", "Kenji", "male", "Asian (Japanese)", "Asian (Japanese) — Kenji", "Hi there, thank you for your time today. Everything looks good on my end."},
      {"rv-kr-m", "2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "cjVigY5qzO86Huf0OWal", "korean", "Asia", "Minho", "male", "Asian (Korean)", "Asian (Korean) — Minho", "Hey, nice to meet you! Let me know if the audio sounds natural."},
      {"rv-in-m", "57a3a9e0-a91c-4c94-a2bb-e6cbab3ae649", "pqHfZKP75CvOlQylNhV4", "indian", "Asia", "Arjun", "male", "Asian (Indian)", "Asian (Indian) — Arjun", "Hello there, good to connect with you! Let's walk through everything together."},
      {"rv-ph-m", "cc71692b-f326-499b-8f8f-90a415b4d3fb", "bIHbv24MWmeRgasZH58o", "filipino", "Asia", "Mateo", "male", "Asian (Filipino)", "Asian (Filipino) — Mateo", "Hey, how's it going? Glad we finally got a chance to chat today."},
      {"rv-ng-m", "47c38ca4-5f35-497b-b1a3-415245fb35e1", "CaroURy2Tqx0hGMqPyp8", "nigerian", "Africa", "Taiwo", "male", "African (Nigerian)", "African (Nigerian) — Taiwo", "Hello my brother, how are you doing today? Everything is coming through crystal clear."},
      {"rv-za-m", "ef191366-f52f-447a-a398-ed8c0f2943a1", "JBFqnCBsd6RMkjVDRZzb", "south african", "Africa", "Thabo", "male", "African (South African)", "African (South African) — Thabo", "Hey man, good to connect with you today. How are things on your side?"},
      {"rv-ke-m", "8f1e9d27-96ff-405e-9213-7432a784ac0b", "nPczCjzI2devNBz1zQrb", "african", "Africa", "Jabari", "male", "African (East African)", "African (East African) — Jabari", "Hello, great to speak with you today! Ready whenever you want to start."},
      {"rv-uk-m", "ef191366-f52f-447a-a398-ed8c0f2943a1", "JBFqnCBsd6RMkjVDRZzb", "", "Europe", "George", "male", "British (UK)", "British (UK) — George", "Hello mate, how are things going today? Good to finally catch up."},
      {"rv-uk2-m", "5ee9feff-1265-424a-9d7f-8e4d431a12c7", "onwK4e9ZLuTAKqWW03F9", "", "Europe", "Daniel", "male", "British (London)", "British (London) — Daniel", "Hi there, can you hear me alright? Let's get started whenever you are ready."},
      {"rv-ie-m", "a825d201-a75b-4b03-8edb-3bf4471008cf", "N2lVS1w4EtoT3dr4eOWO", "irish", "Europe", "Callum", "male", "Irish (IE)", "Irish (IE) — Callum", "Hey man, good to hear from you. Take your time, no rush at all."},
      {"rv-es-m", "2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "pNInz6obpgDQGcFmaJgB", "spanish", "Europe", "Javier", "male", "Spanish (Spain)", "Spanish (Spain) — Javier", "Hello! Nice to meet you, everything is sounding great over here."},
      {"rv-ru-m", "8f1e9d27-96ff-405e-9213-7432a784ac0b", "pqHfZKP75CvOlQylNhV4", "russian", "Europe", "Dmitry", "male", "Russian", "Russian — Dmitry", "Hello my friend, good to talk with you. Let's check everything together."},
      {"rv-fr-m", "ef191366-f52f-447a-a398-ed8c0f2943a1", "onwK4e9ZLuTAKqWW03F9", "french", "Europe", "Antoine", "male", "French", "French — Antoine", "Hello! Very nice to connect with you today, how are things?"},
      {"rv-de-m", "57a3a9e0-a91c-4c94-a2bb-e6cbab3ae649", "nPczCjzI2devNBz1zQrb", "german", "Europe", "Lukas", "male", "German", "German — Lukas", "Hi there, audio is clear and steady. Let me know when you're ready."},
      {"rv-it-m", "2fc4f1ec-bfd0-46f1-8e6d-d4279eaaf838", "cjVigY5qzO86Huf0OWal", "italian", "Europe", "Marco", "male", "Italian", "Italian — Marco", "Hey! Great to see you today, let's get started right away."},
      {"rv-ar-m", "57a3a9e0-a91c-4c94-a2bb-e6cbab3ae649", "pqHfZKP75CvOlQylNhV4", "arabic", "Middle East & Oceania", "Tariq", "male", "Arabic (Middle East)", "Arabic (Middle East) — Tariq", "Hello my friend, good to talk with you today. Everything is clear."},
      {"rv-au-m", "12e85709-099c-480a-ba3e-875c41a9611a", "IKne3meq5aSn9XLyUdCD", "", "Middle East & Oceania", "Charlie", "male", "Australian (AU)", "Australian (AU) — Charlie", "Hey, how you going? Everything's looking pretty good from over here."},
  };
  return voices;
}

const std::vector<Persona>& personas() {
  static const std::vector<Persona> list = {
      {"demo-anchor", "Marcus", "American · Real", "/personas/marcus.jpg",
       "Natural everyday American male model in dark grey crew tee",
       "Natural everyday real webcam portrait of an American man in a dark grey t-shirt",
       "#0A84FF", "contrast(1.04) saturate(1.04)", "rgba(10, 132, 255, 0.04)", "47c38ca4-5f35-497b-b1a3-415245fb35e1", "pNInz6obpgDQGcFmaJgB", "Adam",
       "Hey, how's it going? Just checking in to make sure everything sounds clear."},
      {"demo-creator", "Elena", "European · Real", "/personas/elena.jpg",
       "Natural everyday European female model in a cream knit sweater",
       "Natural everyday real webcam portrait of a European woman in a cream sweater",
       "#10B981", "contrast(1.04) saturate(1.06)", "rgba(16, 185, 129, 0.04)", "db6b0ed5-d5d3-463d-ae85-518a07d3c2b4", "EXAVITQu4vr4xnSDxMaL", "Sarah",
       "Hey! How's your day going? Good to finally catch up with you."},
      {"demo-cyber", "Mei", "East Asian · Real", "/personas/nova.jpg",
       "Natural everyday East Asian female model in a minimal black top",
       "Natural everyday real webcam portrait of an East Asian woman in a black top",
       "#EC4899", "contrast(1.04) saturate(1.05)", "rgba(236, 72, 153, 0.04)", "5f21130c-c643-4e44-8d24-e0a63f32e4e2", "cgSgspJ2msm6clMCkdW9", "Mei",
       "Hi there, can you hear me clearly? Nice to connect with you today."},
      {"demo-director", "David", "African · Real", "/personas/director.jpg",
       "Natural everyday West African male model in a navy overshirt",
       "Natural everyday real webcam portrait of a West African man in a navy overshirt over white tee",
       "#CBD5E1", "contrast(1.05) saturate(1.04)", "rgba(255, 255, 255, 0.03)", "ef191366-f52f-447a-a398-ed8c0f2943a1", "JBFqnCBsd6RMkjVDRZzb", "Taiwo",
       "Hello my friend, good to see you! Take your time and let's chat."},
      {"demo-pixar", "Camila", "Latina · Real", "/personas/brivana3d.jpg",
       "Natural everyday Latina female model with curly hair in an olive shirt",
       "Natural everyday real webcam portrait of a Latina woman with curly dark hair in an olive shirt",
       "#38BDF8", "contrast(1.04) saturate(1.06)", "rgba(56, 189, 248, 0.04)", "630ed21c-2c5c-41cf-9d82-10a7fd668370", "XrExE9yKIg1WjnnlVkGX", "Sofia",
       "Hey, how are you doing? Everything's sounding great on my side."},
      {"demo-keynote", "Sora", "2D Anime", "/personas/sora.jpg",
       "Genuine hand-drawn 2D Japanese anime character portrait",
       "Authentic hand-drawn 2D Japanese anime character portrait with clean cel shading and expressive eyes",
       "#F59E0B", "contrast(1.08) saturate(1.14)", "rgba(245, 158, 11, 0.05)", "86faee7e-bf54-4293-bd90-076138544609", "Xb7hH8MSUJpSbSDYk0k2", "Yuki",
       "Hi there, lovely to meet you! Let me know when you're ready to start."},
  };
  return list;
}

const std::vector<SpeechLanguage>& speechLanguages() {
  static const std::vector<SpeechLanguage> list = {
      {"en-US", "English"},
      {"es-ES", "Spanish"},
      {"fr-FR", "French"},
      {"de-DE", "German"},
      {"pt-BR", "Portuguese"},
      {"it-IT", "Italian"},
      {"ja-JP", "Japanese"},
      {"zh-CN", "Mandarin"},
      {"ar-SA", "Arabic"},
      {"hi-IN", "Hindi"},
  };
  return list;
}

}  // namespace brivana::voice
